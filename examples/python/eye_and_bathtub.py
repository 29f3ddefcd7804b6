#!/usr/bin/env python3
"""An eye and a bathtub of a simulated link with known jitter, fitted and plotted.

Run from a build tree:  PYTHONPATH=build/python python3 examples/python/eye_and_bathtub.py
Writes eye.png and bathtub.png in the current directory (matplotlib needed for those).
"""
import bertkit

# --ideal: the closed-form link, so the fit can be compared with what the simulator was told
with bertkit.Simulator(board=5163, rj_ps=1.5, dj_ps=4.0, extra=["--ideal"]) as sim:
    with bertkit.Instrument(sim.host) as bert:
        bert.set_pattern(3, channel=0)
        eye = bert.eye(0)
        m = eye.measurements
        print(f"eye at {m.threshold:g}: width {m.width_ps:.1f} ps, height {m.height_mv:.1f} mV")
        mask = bertkit.EyeMask.hexagon(x1_ps=20, x2_ps=10, y_mv=60)   # around the eye's centre
        verdict = eye.mask_verdict(mask)
        print(f"eye mask: {'pass' if verdict else 'FAIL'} ({verdict.reason})")

        tub = bert.bathtub(0)                  # measured points only, ascending phase
        fit = tub.fit(method="dual-dirac")
        print(f"dual-Dirac fit: RJ {fit.rj:.2f} ps rms, DJ {fit.dj:.2f} ps, "
              f"TJ@1e-12 {fit.tj(1e-12):.2f} ps (the simulator was given RJ 1.5, DJ 4.0)")
        try:
            import bertkit.plot
            bertkit.plot.eye(eye).savefig("eye.png", dpi=100)
            bertkit.plot.bathtub(tub, method="dual-dirac").savefig("bathtub.png", dpi=100)
        except ImportError:
            print("no matplotlib: no pictures (pip install 'bertkit[plot]')")
