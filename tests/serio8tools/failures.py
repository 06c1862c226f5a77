"""How a test reports a failure: expect() raises Failed, and the test's main
catches it once, says what failed and exits 1."""


class Failed(Exception):
    pass


_UNSET = object()


def expect(condition, message, got=_UNSET, wanted=_UNSET):
    """Raises Failed with MESSAGE (and what was got against what was wanted,
    when given) unless CONDITION holds."""
    if not condition:
        if got is not _UNSET:
            message = "%s: got %s, expected %s" % (message, got, wanted)
        raise Failed(message)
