"""Median, percentile and p99, as every figure of the tests and tools is given."""
import math


def median(values):
    """The middle value; the mean of the two middle ones for an even count;
    NaN for none."""
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        return float("nan")
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def percentile(values, fraction):
    """The nearest-rank percentile: the smallest value that at least FRACTION
    of the values do not exceed; NaN for none."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = math.ceil(round(fraction * len(ordered), 9)) - 1
    return ordered[max(0, min(len(ordered) - 1, rank))]


def p99(values):
    """The 99th percentile (nearest rank), the tail every figure quotes."""
    return percentile(values, 0.99)
