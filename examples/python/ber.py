#!/usr/bin/env python3
"""Pattern and BER on every channel of a simulated instrument.

Run from a build tree:  PYTHONPATH=build/python python3 examples/python/ber.py
"""
import bertkit

with bertkit.Simulator(board=5163, error_ratio={2: 1e-7, 3: 1e-5}) as sim:
    with bertkit.Instrument(sim.host) as bert:
        print(f"board type {bert.board_type}, {bert.channel_count} channels, "
              f"line rates {list(bert.line_rates)} Gbit/s")
        bert.set_pattern(3)                      # the firmware's pattern code 3 on every channel
        gated = bert.instant_ber(gate=1_000_000)  # 1e6 x 25 000 bits per channel
        for ch, (locked, ber) in enumerate(zip(gated.locked, gated.ber)):
            print(f"channel {ch}: {'locked' if locked else 'NOT locked'}, instant BER {ber:.3g}")
        run = bert.realtime_ber(seconds=1.0)
        print("real-time BER:", ", ".join(f"{b:.3g}" for b in run.ber))
        print("pass at 1e-6:", gated.passed(1e-6))
