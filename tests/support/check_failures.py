"""The failed checks of a test script, collected so that every check runs, and the run's verdict."""


class Failures:
    def __init__(self):
        self.found = []

    def check(self, ok, what):
        """Notes and prints `what` unless `ok`; returns `ok`."""
        if not ok:
            self.found.append(what)
            print(f"FAIL: {what}", flush=True)
        return ok

    def verdict(self, passed):
        """The run's exit status: 1 with the failed checks listed, else 0 with `passed` printed."""
        if self.found:
            print(f"{len(self.found)} checks failed:\n  " + "\n  ".join(self.found))
            return 1
        print(passed)
        return 0
