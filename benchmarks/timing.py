"""The timer the benchmark scripts share."""
import gc
import time

REPEAT = 5


def best(f, repeat=REPEAT, setup=None):
    """Shortest of `repeat` runs of f(setup()), the collector paused while f runs."""
    times = []
    for _ in range(repeat):
        arg = setup() if setup else None
        gc.collect()
        gc.disable()
        try:
            t = time.perf_counter()
            f(arg) if setup else f()
            times.append(time.perf_counter() - t)
        finally:
            gc.enable()
    return min(times)
