#!/usr/bin/env python3
"""Pattern and BER on every channel of a simulated instrument, with verdicts the bits prove.

Run from a build tree:  PYTHONPATH=build/python python3 examples/python/ber.py
"""
import bertkit

with bertkit.Simulator(board=5163, error_ratio={2: 1e-7, 3: 1e-5}) as sim:
    with bertkit.Instrument(sim.host) as bert:
        print(bert)
        print(f"line rates {list(bert.line_rates)} Gbit/s")
        bert.set_pattern(3)                        # the firmware's pattern code 3 on every channel
        gated = bert.instant_ber(gate=100_000)     # 100 000 x 25 000 bits per channel
        for ch in bert.channels:
            state = "locked" if gated.locked[ch] else "NOT locked"
            print(f"channel {ch}: {state}, {gated.errors[ch]:.0f} errors in {gated.bits[ch]:.3g} bits, "
                  f"instant BER {gated.ber[ch]:.3g}")
        verdict = gated.passed(1e-6)               # needs 3.0e6 clean bits per channel at 95 %
        print("pass at 1e-6:", bool(verdict), "-", verdict.reason)

        # A real-time count that stops as soon as every channel has proven or broken 1e-9.
        run = bert.realtime_ber(seconds=5.0, limit=1e-9, interval=0.2)
        v = run.passed(1e-9)
        for c in v.channels:
            print(f"real-time channel {c.channel}: {c.reason}")
