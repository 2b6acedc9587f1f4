#!/usr/bin/env python3
"""The device server on the laboratory: lxtangoserver serves each motor set of the laboratory as
an instance of its own (lab1: motors.ini, lab2: motors2.ini) without a database on free loopback
ports. Two clients (Debian's python3-tango) move axes of different families at the same time, on
both servers, while a third reads the positions of all twelve axes: every axis reaches its target
and no read fails.

Run by CTest under lxlab (which starts the simulators and sets LX_COM1.. and the rest) with
LX_TANGO_SERVER and LX_SOURCE_DIR set. Exits with 77 (skipped) when python3-tango is not
installed or the server was not built.
"""
import math
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "tangoserver"))
# The server tests' pieces; importing them skips (77) without python3-tango or the server.
from TangoServerTest import SERVER, free_port, read_banner, tango, wait_until  # noqa: E402

SOURCE = os.environ.get("LX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SETS = {"lab1": "motors.ini", "lab2": "motors2.ini"}
START_DEADLINE = 30.0
MOVE_DEADLINE = 40.0
# Each client moves one axis on each server, the two clients' axes of four families:
# ISC and Pase, Isel and Ecostep (serial telegrams). Targets of two rounds, out and back.
CLIENTS = {
    "first": [("lab1", "theta", (40.0, 10.0)), ("lab2", "phi", (120.0, 30.0))],
    "second": [("lab2", "omega", (100.0, 20.0)), ("lab1", "x", (60.0, 5.0))],
}


class LabTangoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        env = dict(os.environ, LX_LOG_DIR=cls.folder.name)
        cls.servers, cls.ports, cls.outputs, cls.drains = {}, {}, {}, []
        for instance, set_file in SETS.items():
            cls.ports[instance] = free_port()
            server = subprocess.Popen(
                [SERVER, "--set", os.path.join(SOURCE, "examples", "virtual-lab", set_file), instance, "-nodb", "-ORBendPoint", f"giop:tcp:127.0.0.1:{cls.ports[instance]}"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
            cls.servers[instance] = server
            banner = read_banner(server.stdout, START_DEADLINE)
            if not banner or "serving" not in banner:
                cls.tearDownClass()
                raise RuntimeError(f"lxtangoserver {instance} did not start: {banner}")
            # The further output is kept, so a server never waits for a full pipe.
            output = cls.outputs[instance] = []
            drain = threading.Thread(target=lambda s=server, o=output: o.extend(iter(s.stdout.readline, b"")))
            drain.start()
            cls.drains.append(drain)

    @classmethod
    def proxy(cls, instance, member):
        proxy = tango.DeviceProxy(f"tango://127.0.0.1:{cls.ports[instance]}/station/{instance}/{member}#dbase=no")
        if not wait_until(lambda: cls.answers(proxy), START_DEADLINE, 0.1):
            raise RuntimeError(f"device {instance}/{member} does not answer")
        return proxy

    @staticmethod
    def answers(proxy):
        try:
            proxy.ping()
            return True
        except tango.DevFailed:
            return False

    @classmethod
    def tearDownClass(cls):
        ended = {}
        for instance, server in cls.servers.items():
            if server.poll() is None:
                server.terminate()
            try:
                ended[instance] = server.wait(15)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
                ended[instance] = "hung"
        for drain in cls.drains:
            drain.join(15)
        cls.folder.cleanup()
        for instance, status in ended.items():
            if status != -signal.SIGTERM:
                output = b"".join(cls.outputs.get(instance, [])).decode(errors="replace")
                raise AssertionError(f"lxtangoserver {instance} ended with {status} on SIGTERM:\n{output[-6000:]}")

    def test_two_clients_move_axes_of_four_families_while_a_third_reads_every_position(self):
        # Each client and the reader talk through proxies of their own.
        sets = [self.proxy(instance, "motorset") for instance in SETS]
        for motor_set in sets:
            self.assertTrue(wait_until(lambda: motor_set.state() != tango.DevState.MOVING, MOVE_DEADLINE))
        self.assertEqual(sum(len(motor_set.AxisNames) for motor_set in sets), 12)
        # The controllers take absolute moves only after a reference run: the moved axes run theirs,
        # all at once.
        moved = [self.proxy(instance, axis) for axes in CLIENTS.values() for instance, axis, _ in axes]
        for axis in moved:
            axis.Reference()
        for axis in moved:
            self.assertTrue(wait_until(lambda: axis.state() != tango.DevState.MOVING, MOVE_DEADLINE))
            self.assertEqual(axis.state(), tango.DevState.ON, axis.status())

        done = threading.Event()
        start = threading.Barrier(len(CLIENTS) + 1)
        results = {name: [] for name in CLIENTS}
        failures = {name: [] for name in CLIENTS}
        reads = {"count": 0, "failures": []}

        def client(name):
            try:
                axes = [(self.proxy(instance, axis), axis, targets) for instance, axis, targets in CLIENTS[name]]
                start.wait(START_DEADLINE)
                for round_ in range(2):
                    for proxy, axis, targets in axes:
                        proxy.Position = targets[round_]
                    for proxy, axis, targets in axes:
                        if not wait_until(lambda: proxy.state() != tango.DevState.MOVING, MOVE_DEADLINE):
                            failures[name].append(f"{axis} still moving to {targets[round_]}")
                            continue
                        results[name].append((axis, targets[round_], proxy.state(), proxy.status(),
                                              proxy.Position))
            except Exception as e:  # the test reports it below
                failures[name].append(repr(e))

        def reader():
            readers = [self.proxy(instance, "motorset") for instance in SETS]
            start.wait(START_DEADLINE)
            while not done.is_set():
                for motor_set in readers:
                    try:
                        positions = list(motor_set.read_attribute("Positions").value)
                        if len(positions) != 6 or not all(math.isfinite(p) for p in positions):
                            reads["failures"].append(f"{motor_set.name()}: {positions}")
                        reads["count"] += 1
                    except tango.DevFailed as e:
                        reads["failures"].append(f"{motor_set.name()}: {e.args[0].desc}")
                time.sleep(0.05)

        threads = [threading.Thread(target=client, args=(name,)) for name in CLIENTS]
        watcher = threading.Thread(target=reader)
        for thread in threads + [watcher]:
            thread.start()
        for thread in threads:
            thread.join(4 * MOVE_DEADLINE)
        done.set()
        watcher.join(MOVE_DEADLINE)
        self.assertFalse(any(thread.is_alive() for thread in threads + [watcher]), "a client hung")

        for name in CLIENTS:
            self.assertEqual(failures[name], [], name)
            self.assertEqual(len(results[name]), 2 * len(CLIENTS[name]), name)
            for axis, target, state, status, position in results[name]:
                with self.subTest(client=name, axis=axis, target=target):
                    self.assertEqual(state, tango.DevState.ON, status)
                    self.assertAlmostEqual(position, target, delta=0.06)
        self.assertEqual(reads["failures"], [])
        self.assertGreater(reads["count"], 10)


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(LabTangoTest)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
