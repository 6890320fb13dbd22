# Type stubs of the native module zelqa.diagnoser.utils.
from numpy.typing import ArrayLike

def calculate_distance(x1: ArrayLike, x2: ArrayLike, method: str = "PSI", samples_type: str = "numerical") -> float: ...
