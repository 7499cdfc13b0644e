"""What the Windows checks under Wine share: named checks that print PASS or
FAIL and add up, Wine programs run with their output kept in a file of the
work folder (Wine's output does not reliably reach a pipe), and Authenticode
signatures verified with osslsigncode."""
import os
import subprocess
import time


class Checks:
    def __init__(self, work, env=None):
        self.work = work
        self.env = env
        self.failures = []
        os.makedirs(work, exist_ok=True)

    def check(self, name, ok, detail=""):
        print(f"{'PASS' if ok else 'FAIL'}: {name}" + ("" if ok else f": {detail}"), flush=True)
        if not ok:
            self.failures.append(name)
        return ok

    def _out(self, name):
        return os.path.join(self.work, f"{name}.out")

    def output_of(self, name):
        try:
            with open(self._out(name), encoding="utf-8", errors="replace") as o:
                return o.read()
        except OSError:
            return ""

    def run(self, name, *args, env=None, timeout=300):
        """Runs a command to its end; (exit code, output)."""
        with open(self._out(name), "wb") as o:
            try:
                code = subprocess.call(list(args), stdout=o, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       env=env or self.env, timeout=timeout)
            except subprocess.TimeoutExpired:
                code = None
        return code, self.output_of(name)

    def wine(self, name, *args, env=None, timeout=300):
        return self.run(name, "wine", *args, env=env, timeout=timeout)

    def start(self, name, *args, env=None):
        """Starts a Wine program and leaves it running (its output into name.out)."""
        o = open(self._out(name), "wb")
        return subprocess.Popen(["wine", *args], stdout=o, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=env or self.env)

    def verify_signature(self, name, path, ca_file):
        code, out = self.run(f"verify-{os.path.basename(path)}", "osslsigncode", "verify", "-CAfile", ca_file,
                             "-in", path)
        return self.check(name, code == 0 and "Signature verification: ok" in out, out)

    @staticmethod
    def wait_until(condition, seconds):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)
        return True

    def finish(self, what):
        print(f"{what} checks: {'FAILED ' + ', '.join(self.failures) if self.failures else 'all passed'}")
        return 1 if self.failures else 0
