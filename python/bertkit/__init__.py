"""bertkit: drive networked bit-error-rate test instruments from Python.

    import bertkit
    with bertkit.Simulator(board=5163, rj_ps=1.5, dj_ps=4) as sim:
        with bertkit.Instrument(sim.host) as bert:
            bert.set_pattern(3)
            print(bert.instant_ber())

`bertkit.lib` is every C function of the library, callable as declared in the headers;
`bertkit.Instrument` is the same library as Python values, numpy arrays and exceptions.
"""
from ._ffi import FUNCTIONS, ffi, lib
from .errors import Error
from .instrument import Instrument
from .results import BerResult, Bathtub, BathtubFit, Eye, EyeMeasurements
from .simulator import Simulator

__all__ = [
    "Bathtub", "BathtubFit", "BerResult", "Error", "Eye", "EyeMeasurements", "FUNCTIONS",
    "Instrument", "Simulator", "__version__", "ffi", "lib",
]


__version__ = ffi.string(lib.bertkit_version()).decode()
