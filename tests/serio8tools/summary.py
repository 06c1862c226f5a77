"""The figures over a board log's exchanges, as the checker reports them (its
JSON "summary") and the benchmark reuses them."""
from .stats import median, percentile
from .timing import EXCHANGE_FLOOR_NS, US

# Name in the report, and the Phases field it summarises.
PHASES = [("load pulse", "load"), ("bit setup", "setup"), ("clock high", "high"), ("clock low", "low"),
          ("strobe pulse", "strobe")]


def phases(exchanges):
    """Min, median and max of each phase over the exchanges, in ns."""
    found = {}
    for name, field in PHASES:
        values = []
        for x in exchanges:
            value = getattr(x.phases_ns, field)
            values.extend(value if isinstance(value, list) else [value])
        if values:
            found[name] = dict(min=min(values), median=median(values), max=max(values))
    return found


def phase_lines(table):
    """The phases as the checker prints them."""
    lines = ["%-14s %9s %9s %9s   (us)" % ("phase", "min", "median", "max")]
    for name, v in table.items():
        lines.append("%-14s %9.1f %9.1f %9.1f" % (name, v["min"] / US, v["median"] / US, v["max"] / US))
    return lines


def summary(result, outputs):
    """The checker's summary of a Result; OUTPUTS are the log's 4094 outputs."""
    xs = result.exchanges
    durations = [x.duration_ns for x in xs]
    out = dict(exchanges=len(xs), violations=len(result.violations), interrupted=result.interrupted,
               first_clock_without_edge=sum(1 for x in xs if x.first_clock_without_edge),
               opens=result.opens, closes=result.closes, failed_requests=result.failed_requests,
               setup_requests=result.setup_requests, phases_ns=phases(xs),
               outputs_sent=counts(x.output for x in xs), inputs_read=counts(x.input for x in xs),
               board_outputs=["%02X" % o.byte for o in outputs],
               inputs_set=["%02X" % value for _, value in result.inputs])
    if durations:
        out["exchange_ns"] = dict(median=median(durations), p99=percentile(durations, 0.99), max=max(durations),
                                  floor=EXCHANGE_FLOOR_NS, ratio=median(durations) / EXCHANGE_FLOOR_NS)
    if result.periods_ns:
        out["period_ns"] = dict(median=median(result.periods_ns), p99=percentile(result.periods_ns, 0.99),
                                count=len(result.periods_ns))
    return out


def counts(values):
    tally = {}
    for value in values:
        key = "%02X" % value
        tally[key] = tally.get(key, 0) + 1
    return tally
