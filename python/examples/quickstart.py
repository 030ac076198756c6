"""ORVELT from Python in five lines: stream the gyroscope, check it, look at it.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/quickstart.py [report.png]
"""

import sys

import orvelt
import orvelt.report

s = orvelt.Session()                           # the nanoapp in the simulated runtime
s.configure("gyro", hz=200, latency="100ms")   # the answer: s.configure(...).rc == 0
s.run("2s")                                    # two seconds of virtual time
print(s.summary())                             # the summary table, as orvelt-sim prints it
print(s.samples("gyro").describe())            # every sample received, as a DataFrame

orvelt.report.sensor_figure(s, "gyro").savefig(sys.argv[1] if len(sys.argv) > 1 else "gyro.png")
