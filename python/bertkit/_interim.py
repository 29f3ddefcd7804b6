"""Stand-ins until the library answers these questions itself (removed when it does)."""
from __future__ import annotations

from . import errors

CALIBRATED_STEP_BOARDS = (5816, 5853, 5968)
PER_CHANNEL_GATE_BOARDS = (5126, 5208, 5342, 5925, 5519)
PLANNER_BOARDS = (5413, 5546, 5661)


def code_from_text(reason: str) -> type:
    if "timed out" in reason:
        return errors.TimedOutError
    if "refused" in reason:
        return errors.RefusedError
    if "closed the connection" in reason or "short reply" in reason:
        return errors.ConnectionLostError
    if "not connected" in reason:
        return errors.NotConnectedError
    return errors.Error


def _divider_61m(rate: float) -> int:
    return 16 if rate <= 3 else 32 if rate <= 5 else 66 if rate <= 15 else 100


def line_rate_calls(board: int, rate: float, r2: float, clock_source: int, ppm: float,
                    pair: int) -> list[tuple]:
    if board in PLANNER_BOARDS:
        f_hz = (rate / 82.5 if rate > 17.5 else rate / 33) * 1e9
        offset = int(round(f_hz * ppm / 1e6))
        if board == 5413 and offset == 0:
            return [("APILineRateConfiguration_5413", rate)]
        return [("APILineRateConfigurationPPM", rate, offset)]
    if board == 5891:
        return [("APILineRateConfiguration_5891", rate)]
    if board == 5388:
        return [("APILineRateConfiguration_5388", rate, r2)]
    if board in (5126, 5925):
        return [("APILineRateConfiguration_04", rate, 0, 0, 0, 0, clock_source, 0, 0, 0)]
    if board == 5519:
        return [("APILineRateConfiguration_Sundrae", rate, 0, 0, 0, 0, clock_source, 1, 0, 0, 0)]
    if board == 5306:
        return [("APILineRateConfiguration61EVB", rate, clock_source)]
    if board == 5968:
        return [("APILineRateConfigurationBert8W", rate, clock_source)]
    if board in (5816, 5853):
        calls = []
        for p in (0, 1):
            if pair >= 0 and p != pair:
                continue
            if board == 5816:
                calls.append(("APILineRateConfigurationBert61M", p, rate, r2, clock_source,
                              _divider_61m(rate), _divider_61m(r2)))
            else:
                calls.append(("APILineRateConfigurationBert61Mrv2", p, rate, r2, clock_source, 0))
        return calls
    return [("APILineRateConfiguration", rate, clock_source)]
