#!/usr/bin/python3
"""A Python session's memory as a run goes on: the ten forwarded sensors at their fastest rates
(one reading a batch: 6.57 M samples and as many batches a virtual hour), for a few virtual
hours, once per keep_samples mode, each in a process of its own. Prints the resident memory
after each hour, the growth per hour after the first, and per sample.

    /usr/bin/python3 bench/python_memory.py build [HOURS]
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP = """configure accel 400
configure any-motion 50 0 one-shot
configure no-motion 50 0 one-shot
configure gyro 400
configure gyro-uncal 400
configure mag 100
configure mag-uncal 100
configure baro 25
configure prox 10
configure 55 400
"""

CHILD = """
import sys, orvelt
keep = {"True": True, "batches": "batches", "False": False}[sys.argv[1]]
def rss():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmRSS:"))
with orvelt.Session(keep_samples=keep) as s:
    s.run_script(sys.argv[3])
    for hour in range(int(sys.argv[2])):
        s.run("1h")
        received = sum(row["received"] for row in s.summary().record["sensors"])
        print(hour + 1, rss(), received, flush=True)
"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    hours = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(build), "python"))
    print(f"{'keep_samples':<12} {'hour':>4} {'RSS MB':>8} {'samples':>10}")
    for keep in ("True", "batches", "False"):
        out = subprocess.run([sys.executable, "-c", CHILD, keep, str(hours), SETUP], env=env,
                             capture_output=True, text=True, check=True).stdout
        rows = [tuple(int(v) for v in line.split()) for line in out.splitlines()]
        for hour, rss, received in rows:
            print(f"{keep:<12} {hour:>4} {rss / 2**20:>8.1f} {received:>10}")
        (_, first_rss, first_n), (last_hour, last_rss, last_n) = rows[0], rows[-1]
        if last_hour > 1:
            per_hour = (last_rss - first_rss) / (last_hour - 1)
            per_sample = (last_rss - first_rss) / max(last_n - first_n, 1)
            print(f"{keep:<12} growth after the first hour: {per_hour / 2**20:.1f} MB an hour, "
                  f"{per_sample:.1f} bytes a sample")


if __name__ == "__main__":
    main()
