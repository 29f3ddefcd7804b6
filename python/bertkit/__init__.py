"""bertkit: drive networked bit-error-rate test instruments from Python.

    import bertkit
    with bertkit.Simulator(board=5163, rj_ps=1.5, dj_ps=4) as sim:
        with bertkit.Instrument(sim.host) as bert:
            bert.set_pattern(3)
            result = bert.realtime_ber(seconds=2, limit=1e-9)
            print(result.passed(1e-9))          # a Verdict: true only when the bits prove it

`bertkit.Instrument` is the library as Python values, numpy arrays and exceptions by cause
(`bertkit.Error` and its subclasses); `bertkit.Simulator` runs the simulator `bertsim`;
`bertkit.lib` is every C function of the library, callable as declared in its headers.
"""
from ._ffi import FUNCTIONS, LIBRARY, ffi, lib
from ._location import LibraryNotFoundError
from .board import BoardInfo
from .confidence import (DEFAULT_CONFIDENCE, Outcome, ber_lower_bound, ber_upper_bound,
                         bits_needed)
from .errors import (ArgumentError, ConnectionLostError, Error, NotConnectedError,
                     NoSuchChannelError, NotIdentifiedError, NotLockedError, ProfileError, RefusedError,
                     TimedOutError, UnsupportedError)
from .instrument import Instrument, Module
from .results import (Bathtub, BathtubFit, BerResult, ChannelVerdict, Eye, EyeMask,
                      EyeMeasurements, Verdict)
from .simulator import FAULTS, Simulator

__all__ = [
    "ArgumentError", "Bathtub", "BathtubFit", "BerResult", "BoardInfo", "ChannelVerdict",
    "ConnectionLostError", "DEFAULT_CONFIDENCE", "Error", "Eye", "EyeMask", "EyeMeasurements",
    "FAULTS", "FUNCTIONS", "Instrument", "LIBRARY", "LibraryNotFoundError", "Module",
    "NoSuchChannelError", "NotConnectedError", "NotIdentifiedError", "NotLockedError", "Outcome", "ProfileError",
    "RefusedError", "Simulator", "TimedOutError", "UnsupportedError", "Verdict", "__version__",
    "ber_lower_bound", "ber_upper_bound", "bits_needed", "ffi", "lib",
]

__version__: str = ffi.string(lib.bertkit_version()).decode()
"""The library's version, "MAJOR.MINOR.PATCH"."""
