#!/usr/bin/python3
"""Axis reads per second that the device server answers.

Starts build/bin/lxtangoserver without a database on 127.0.0.1 with a motor set of N simulated
axes (a motor set holds at most six), then lets C client processes read the Position attribute
of every axis in turn for a few seconds, each client with its own proxies. Prints, per N and C,
the reads per second of all clients together and the median and 99th percentile of one read.

    bench/tango/measure_reads.py [--server build/bin/lxtangoserver] [--seconds 3]
                                 [--axes 1,2,4,6] [--clients 1,2,4,8]

Needs the Python binding of Tango (Debian package python3-tango).
"""
import argparse
import multiprocessing
import os
import socket
import subprocess
import sys
import tempfile
import time

try:
    import tango
except ImportError:
    sys.exit("measure_reads.py: the Python binding of Tango is missing (Debian package python3-tango)")

AXIS_KEYS = """MOTOR{id}-NAME=a{id}
MOTOR{id}-Dimension=deg
MOTOR{id}-MINSPEED=0.1
MOTOR{id}-MAXSPEED=30
MOTOR{id}-NORMSPEED=20
MOTOR{id}-MINACCELERATION=5
MOTOR{id}-MAXACCELERATION=60
MOTOR{id}-NORMACCELERATION=40
MOTOR{id}-MINPOSITION=-95
MOTOR{id}-MAXPOSITION=95
MOTOR{id}-NORMPOSITION=0
MOTOR{id}-INITPOSITION=0
MOTOR{id}-TOLERANZ=0.005
MOTOR{id}-PositionNoise=1
"""


def write_set(folder, axes):
    lines = ["[Number]", "Number=%d" % axes, ""]
    for i in range(axes):
        with open(os.path.join(folder, "a%d.ini" % (i + 1)), "w") as keys:
            keys.write(AXIS_KEYS.format(id=i + 1))
        lines += ["[Motor%d]" % i, "Class=TSimMotor", "IniFile=a%d.ini" % (i + 1), "Device=%d" % (i + 1), ""]
    path = os.path.join(folder, "motors.ini")
    with open(path, "w") as set_file:
        set_file.write("\n".join(lines))
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def client(names, seconds, start, results):
    proxies = [tango.DeviceProxy(name) for name in names]
    for proxy in proxies:
        proxy.read_attribute("Position")
    times = []
    while time.monotonic() < start:
        time.sleep(0.001)
    end = start + seconds
    while True:
        for proxy in proxies:
            t0 = time.perf_counter()
            proxy.read_attribute("Position")
            times.append(time.perf_counter() - t0)
        if time.monotonic() >= end:
            break
    results.put(times)


def measure(server, axes, clients, seconds):
    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        instance = "bench%d" % axes
        process = subprocess.Popen(
            [server, "--set", write_set(folder, axes), "--referenced", instance, "-nodb", "-ORBendPoint",
             "giop:tcp:127.0.0.1:%d" % port], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            names = ["tango://127.0.0.1:%d/station/%s/a%d#dbase=no" % (port, instance, i + 1) for i in range(axes)]
            deadline = time.monotonic() + 30
            while True:
                try:
                    tango.DeviceProxy(names[-1]).ping()
                    break
                except tango.DevFailed:
                    if time.monotonic() > deadline or process.poll() is not None:
                        raise RuntimeError("the server did not come up")
                    time.sleep(0.1)
            # Fresh interpreters: the Tango library's threads do not survive a fork.
            context = multiprocessing.get_context("spawn")
            results = context.Queue()
            start = time.monotonic() + 3.0
            workers = [context.Process(target=client, args=(names, seconds, start, results))
                       for _ in range(clients)]
            for w in workers:
                w.start()
            times = []
            for _ in workers:
                times += results.get(timeout=seconds + 60)
            for w in workers:
                w.join()
        finally:
            process.terminate()
            process.wait(10)
    times.sort()
    return len(times) / seconds, times[len(times) // 2] * 1e3, times[len(times) * 99 // 100] * 1e3


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default=os.path.join(here, "..", "..", "build", "bin", "lxtangoserver"))
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--axes", default="1,2,4,6")
    parser.add_argument("--clients", default="1,2,4,8")
    args = parser.parse_args()
    print("load average %.1f %.1f %.1f, %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    print("axes clients reads/s median_ms p99_ms")
    for axes in [int(n) for n in args.axes.split(",")]:
        for clients in [int(n) for n in args.clients.split(",")]:
            rate, median, p99 = measure(args.server, axes, clients, args.seconds)
            print("%4d %7d %7.0f %9.3f %6.3f" % (axes, clients, rate, median, p99), flush=True)


if __name__ == "__main__":
    main()
