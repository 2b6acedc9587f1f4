#!/usr/bin/env python3
"""A Tango client (Debian's python3-tango) drives lxtangoserver as an operator's script would:
the server runs without a database on a free loopback port, on the simulated station ("sim") or
on the virtual ISC station ("isc": lxsim isc on a pseudo-terminal).

Run by CTest with LX_TANGO_SERVER, LX_LXSIM and LX_SOURCE_DIR set. Exits with 77 (skipped) when
python3-tango is not installed or the server was not built.
"""
import glob
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import tango
except ImportError as missing:
    print(f"SKIPPED: python3-tango is not installed ({missing}); ./build.sh deps installs it")
    sys.exit(77)

SERVER = os.environ.get("LX_TANGO_SERVER", "")
if not SERVER or not os.path.exists(SERVER):
    print("SKIPPED: lxtangoserver was not built (no Tango library, pkg-config tango, was found); "
          "./build.sh deps installs libtango-dev")
    sys.exit(77)

STATION = sys.argv[1] if len(sys.argv) > 1 else "sim"
SOURCE = os.environ.get("LX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SET_FILES = {"sim": "examples/sim-station/motors.ini", "isc": "examples/virtual-isc-station/motors.ini"}
START_DEADLINE = 30.0
MOVE_DEADLINE = 30.0
REFERENCE_DEADLINE = 90.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, deadline, step=0.02):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


def read_line(stream, deadline):
    """One line of a child's output within the deadline, None without."""
    end = time.monotonic() + deadline
    line = b""
    while time.monotonic() < end:
        ready, _, _ = select.select([stream], [], [], 0.1)
        if ready:
            byte = os.read(stream.fileno(), 1)
            if not byte:
                return None
            if byte == b"\n":
                return line.decode()
            line += byte
    return None


def read_banner(stream, deadline):
    """The server's output up to its "serving" line (warnings may come before it); what came
    when that line does not come, None for nothing."""
    end = time.monotonic() + deadline
    lines = []
    while time.monotonic() < end:
        line = read_line(stream, end - time.monotonic())
        if line is None:
            break
        lines.append(line)
        if "serving" in line:
            break
    return "\n".join(lines) if lines else None


class Events:
    """Change events of one attribute, kept from the subscription on."""

    def __init__(self, proxy, attribute):
        self.lock = threading.Lock()
        self.values = []
        self.proxy = proxy
        self.id = proxy.subscribe_event(attribute, tango.EventType.CHANGE_EVENT, self)

    def push_event(self, event):
        if not event.err and event.attr_value is not None:
            with self.lock:
                self.values.append(event.attr_value.value)

    def seen(self):
        with self.lock:
            return list(self.values)

    def close(self):
        self.proxy.unsubscribe_event(self.id)


class TangoServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.mutex_space = f"tangotest{os.getpid()}"
        env = dict(os.environ, LX_LOG_DIR=cls.folder.name, LX_MUTEX_NAMESPACE=cls.mutex_space)
        cls.simulator = None
        arguments = []
        if STATION == "isc":
            cls.simulator = subprocess.Popen(
                [os.environ["LX_LXSIM"], "isc", "--controllers", "1", "--ref-a", "-2000", "--ref-b", "1500"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)  # it runs while its input is open
            device = read_line(cls.simulator.stdout, START_DEADLINE)
            if not device:
                cls.tearDownClass()
                raise RuntimeError("lxsim isc named no pseudo-terminal")
            env["LX_COM1"] = device
        else:
            arguments.append("--referenced")
        cls.port = free_port()
        cls.server = subprocess.Popen(
            [SERVER, "--set", os.path.join(SOURCE, SET_FILES[STATION]), *arguments, "test",
             "-nodb", "-ORBendPoint", f"giop:tcp:127.0.0.1:{cls.port}"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        banner = read_banner(cls.server.stdout, START_DEADLINE)
        if not banner or "serving" not in banner:
            cls.tearDownClass()
            raise RuntimeError(f"lxtangoserver did not start: {banner}")
        # The server's further output is kept, so it never waits for a full pipe.
        cls.server_output = []
        cls.drain = threading.Thread(target=lambda: cls.server_output.extend(iter(cls.server.stdout.readline, b"")))
        cls.drain.start()
        cls.theta = cls.proxy("theta")
        cls.phi = cls.proxy("phi")
        cls.set = cls.proxy("motorset")
        if STATION == "isc":
            cls.reference_axes()

    @classmethod
    def proxy(cls, member):
        proxy = tango.DeviceProxy(f"tango://127.0.0.1:{cls.port}/station/test/{member}#dbase=no")
        if not wait_until(lambda: cls.answers(proxy), START_DEADLINE, 0.1):
            raise RuntimeError(f"device {member} does not answer")
        return proxy

    @staticmethod
    def answers(proxy):
        try:
            proxy.ping()
            return True
        except tango.DevFailed:
            return False

    @classmethod
    def reference_axes(cls):
        # An axis that is not referenced says so and refuses moves.
        for axis in (cls.theta, cls.phi):
            if axis.state() != tango.DevState.ALARM or "not referenced" not in axis.status():
                raise AssertionError(f"an axis before its reference run: {axis.state()} {axis.status()}")
            try:
                axis.Position = 1.0
                raise AssertionError("a move before the reference run went through")
            except tango.DevFailed as e:
                if "not referenced" not in e.args[0].desc:
                    raise
        cls.theta.Reference()
        cls.phi.Reference()
        if cls.theta.state() != tango.DevState.MOVING:
            raise AssertionError(f"theta during its reference run: {cls.theta.state()}")
        # The run holds the axis, not the clients: a read answers at once, a move is refused.
        begin = time.monotonic()
        cls.theta.read_attribute("Position")
        if time.monotonic() - begin > 0.8:
            raise AssertionError("a position read waited for the reference run")
        try:
            cls.theta.Position = 5.0
            if not cls.theta.Referenced:
                raise AssertionError("a move during the reference run went through")
        except tango.DevFailed as e:
            if e.args[0].reason != "AxisBusy":
                raise
        for axis in (cls.theta, cls.phi):
            if not wait_until(lambda: axis.state() == tango.DevState.ON, REFERENCE_DEADLINE, 0.1):
                raise AssertionError(f"reference run did not end: {axis.state()} {axis.status()}")

    @classmethod
    def tearDownClass(cls):
        ended = {}
        for name, child in (("server", getattr(cls, "server", None)), ("simulator", cls.simulator)):
            if child and child.poll() is None:
                child.terminate()
                try:
                    ended[name] = child.wait(15)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
                    ended[name] = "hung"
        for leftover in glob.glob(f"/dev/shm/lx_lock.{cls.mutex_space}.*"):
            os.remove(leftover)
        cls.folder.cleanup()
        # The server stops cleanly on SIGTERM and ends with the signal's status.
        if getattr(cls, "drain", None):
            cls.drain.join(15)
        if ended.get("server", -signal.SIGTERM) != -signal.SIGTERM:
            output = b"".join(getattr(cls, "server_output", [])).decode(errors="replace")
            raise AssertionError(f"lxtangoserver ended with {ended['server']} on SIGTERM:\n{output[-6000:]}")

    def setUp(self):
        # Each test starts with the axes at rest, whatever the one before left.
        self.set.StopAll()
        self.wait_at_rest(self.theta, self.phi)

    def wait_at_rest(self, *axes):
        for axis in axes:
            self.assertTrue(wait_until(lambda: axis.state() != tango.DevState.MOVING, MOVE_DEADLINE),
                            f"{axis.name()} still moving")
            self.assertEqual(axis.state(), tango.DevState.ON, axis.status())

    def move_and_wait(self, axis, target):
        axis.Position = target
        self.wait_at_rest(axis)
        self.assertAlmostEqual(axis.Position, target, delta=0.03)

    def test_reads_position_settings_and_limits(self):
        self.wait_at_rest(self.theta, self.phi)
        self.assertEqual(self.theta.AxisName, "theta")
        self.assertEqual(self.theta.Unit, "deg")
        self.assertEqual((self.theta.MinPosition, self.theta.MaxPosition), (-95.0, 95.0))
        self.assertEqual((self.phi.MinPosition, self.phi.MaxPosition), (-5.0, 365.0))
        self.assertAlmostEqual(self.theta.Velocity, 20.0, places=6)
        self.assertGreater(self.theta.Acceleration, 0)
        self.assertTrue(self.theta.Referenced)
        position = self.theta.read_attribute("Position")
        self.assertEqual(position.quality, tango.AttrQuality.ATTR_VALID)
        self.assertTrue(-95.1 < position.value < 95.1)
        self.assertLess(abs(position.time.totime() - time.time()), 5)
        config = self.theta.get_attribute_config("Position")
        self.assertEqual((config.unit, config.label), ("deg", "theta"))
        self.assertEqual((config.min_value, config.max_value), ("-95", "95"))
        config = self.theta.get_attribute_config("Velocity")
        self.assertEqual((config.min_value, config.max_value), ("0", "30"))

    def test_move_goes_moving_then_on_with_change_events(self):
        self.move_and_wait(self.theta, 0.0)
        positions = Events(self.theta, "Position")
        states = Events(self.theta, "State")
        try:
            started = time.monotonic()
            self.theta.Position = 20.0
            self.assertEqual(self.theta.state(), tango.DevState.MOVING)
            self.wait_at_rest(self.theta)
            took = time.monotonic() - started
            # 20 deg at 20 deg/s with 40 deg/s^2: 1.5 s of motion; the generous bound covers load.
            self.assertGreater(took, 1.0)
            self.assertLess(took, 15.0)
            self.assertAlmostEqual(self.theta.Position, 20.0, delta=0.03)
            self.assertTrue(wait_until(lambda: tango.DevState.ON in states.seen()[1:], 5.0))
            self.assertIn(tango.DevState.MOVING, states.seen())
            between = [p for p in positions.seen() if 1.0 < p < 19.0]
            self.assertGreaterEqual(len(between), 2, positions.seen())
        finally:
            positions.close()
            states.close()

    def test_stop_in_the_middle(self):
        self.move_and_wait(self.phi, 0.0)
        self.phi.Position = 300.0  # 10 s at 30 deg/s
        self.assertTrue(wait_until(lambda: self.phi.Position > 20.0, MOVE_DEADLINE))
        self.phi.Stop()
        self.wait_at_rest(self.phi)
        stopped = self.phi.Position
        self.assertTrue(20.0 < stopped < 290.0, stopped)
        time.sleep(0.3)
        self.assertAlmostEqual(self.phi.Position, stopped, delta=0.03)

    def test_moves_beyond_the_limits_are_refused_with_the_reason(self):
        self.wait_at_rest(self.theta)
        before = self.theta.Position
        # Writes outside the attribute's min_value/max_value are refused by Tango before the axis;
        # the axis refuses the rest with its reason.
        outside = "API_WAttrOutsideLimit"
        cases = [(lambda: setattr(self.theta, "Position", 500.0), outside, "above the maximum"),
                 (lambda: setattr(self.theta, "Velocity", 1000.0), outside, "above the maximum"),
                 (lambda: setattr(self.theta, "Velocity", -1.0), outside, "below the minimum"),
                 (lambda: self.theta.MoveRelative(float("nan")), "MoveRefused", "not a finite number"),
                 (lambda: self.theta.MoveRelative(-1000.0), "MoveRefused", "outside the limits -95 .. 95 deg")]
        for command, reason, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(tango.DevFailed) as refused:
                    command()
                error = refused.exception.args[0]
                self.assertEqual(error.reason, reason)
                self.assertIn(text, error.desc)
                self.assertEqual(self.theta.state(), tango.DevState.ON)
        self.assertAlmostEqual(self.theta.Position, before, delta=0.03)
        self.assertAlmostEqual(self.theta.Velocity, 20.0, places=6)

    def test_relative_move(self):
        self.move_and_wait(self.theta, 10.0)
        self.theta.MoveRelative(-5.0)
        self.wait_at_rest(self.theta)
        self.assertAlmostEqual(self.theta.Position, 5.0, delta=0.03)

    def test_two_clients_at_once(self):
        self.move_and_wait(self.theta, 0.0)
        self.move_and_wait(self.phi, 0.0)
        other = tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/station/test/theta#dbase=no")
        other_phi = tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/station/test/phi#dbase=no")
        results = {}

        def second_client():
            # Moves phi and reads theta while the first client's move of theta runs.
            other_phi.Position = 40.0
            reads = []
            for _ in range(10):
                begin = time.monotonic()
                reads.append((other.Position, time.monotonic() - begin))
                time.sleep(0.05)
            results["reads"] = reads
            try:
                other.Position = -30.0
                results["second move"] = "accepted"
            except tango.DevFailed as e:
                results["second move"] = e.args[0].desc

        self.theta.Position = 60.0
        client = threading.Thread(target=second_client)
        client.start()
        client.join(MOVE_DEADLINE)
        self.assertFalse(client.is_alive())
        self.assertIn("already moving", results["second move"])
        positions = [p for p, _ in results["reads"]]
        self.assertGreater(max(positions), min(positions), "theta moved during the reads")
        self.assertLess(max(took for _, took in results["reads"]), 2.0)
        self.wait_at_rest(self.theta, self.phi)
        self.assertAlmostEqual(self.theta.Position, 60.0, delta=0.03)
        self.assertAlmostEqual(self.phi.Position, 40.0, delta=0.03)

    def test_motor_set_reads_moves_and_stops_all(self):
        self.wait_at_rest(self.theta, self.phi)
        self.assertEqual(list(self.set.AxisNames), ["theta", "phi"])
        self.assertEqual(list(self.set.AxisDevices), ["station/test/theta", "station/test/phi"])
        reading = self.set.read_attribute("Positions")
        self.assertEqual(len(reading.value), 2)
        self.assertLess(abs(reading.time.totime() - time.time()), 5)
        self.assertAlmostEqual(reading.value[0], self.theta.Position, delta=0.03)

        before = list(self.set.Positions)
        with self.assertRaises(tango.DevFailed) as refused:
            self.set.MoveAll([10.0, 1000.0])
        self.assertIn("phi: target 1000 deg lies outside the limits", refused.exception.args[0].desc)
        self.assertIn("no axis was moved", refused.exception.args[0].desc)
        self.assertEqual(self.theta.state(), tango.DevState.ON)
        with self.assertRaises(tango.DevFailed):
            self.set.MoveAll([10.0])
        for now, then in zip(self.set.Positions, before):
            self.assertAlmostEqual(now, then, delta=0.03)

        self.set.MoveAll([-80.0, 340.0])
        self.assertEqual(self.set.state(), tango.DevState.MOVING)
        self.assertTrue(wait_until(lambda: self.theta.Position < before[0] - 5, MOVE_DEADLINE))
        self.set.StopAll()
        self.wait_at_rest(self.theta, self.phi)
        self.assertEqual(self.set.state(), tango.DevState.ON)
        theta, phi = self.set.Positions
        self.assertGreater(theta, -79.0)
        self.assertLess(phi, 339.0)


class ShortMoveTest(unittest.TestCase):
    """The virtual Trinamic station whose phi module ends every positioning 1000 microsteps (1.25
    deg) short of its target: the axis goes to ALARM with the miss in Status; a move the server
    stops is no miss."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        station = os.path.join(SOURCE, "examples", "virtual-trinamic-station")
        bus = os.path.join(cls.folder.name, "bus.txt")
        with open(os.path.join(station, "bus.txt")) as source, open(bus, "w") as target:
            for line in source:
                target.write(line)
                if line.strip() == "node tmcm142 2":
                    target.write("misbehave stopshort:1000\n")
        cls.mutex_space = f"tangoshort{os.getpid()}"
        env = dict(os.environ, LX_LOG_DIR=cls.folder.name, LX_MUTEX_NAMESPACE=cls.mutex_space, LX_PCAN_BUS=bus)
        cls.port = free_port()
        cls.server = subprocess.Popen(
            [SERVER, "--set", os.path.join(station, "motors.ini"), "--referenced", "test", "-nodb",
             "-ORBendPoint", f"giop:tcp:127.0.0.1:{cls.port}"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        banner = read_banner(cls.server.stdout, START_DEADLINE)
        if not banner or "serving" not in banner:
            cls.server.kill()
            cls.server.wait()
            raise RuntimeError(f"lxtangoserver did not start: {banner}")
        cls.server_output = []
        cls.drain = threading.Thread(target=lambda: cls.server_output.extend(iter(cls.server.stdout.readline, b"")),
                                     daemon=True)
        cls.drain.start()
        try:
            cls.theta = cls.proxy("theta")
            cls.phi = cls.proxy("phi")
            cls.set = cls.proxy("motorset")
        except Exception:
            cls.tearDownClass()
            raise

    proxy = TangoServerTest.__dict__["proxy"]
    answers = TangoServerTest.__dict__["answers"]

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        try:
            ended = cls.server.wait(15)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            ended = cls.server.wait()
        cls.drain.join(15)
        for leftover in glob.glob(f"/dev/shm/lx_lock.{cls.mutex_space}.*"):
            os.remove(leftover)
        cls.folder.cleanup()
        if ended != -signal.SIGTERM:
            output = b"".join(cls.server_output).decode(errors="replace")
            raise AssertionError(f"lxtangoserver ended with {ended} on SIGTERM:\n{output[-6000:]}")

    def at_rest(self, axis):
        self.assertTrue(wait_until(lambda: axis.state() != tango.DevState.MOVING, MOVE_DEADLINE),
                        f"{axis.name()} still moving")

    def test_a_short_move_goes_to_alarm_with_the_miss_in_status(self):
        self.phi.Position = 30.0
        self.at_rest(self.phi)
        self.assertEqual(self.phi.state(), tango.DevState.ALARM, self.phi.status())
        # 1.25 deg short, from whichever side the axis came.
        status = self.phi.status()
        self.assertRegex(status, r"The axis phi ended at (28\.75|31\.25) deg, short of its target 30 deg")
        self.assertEqual(self.set.state(), tango.DevState.ALARM)
        self.assertIn("short of its target 30 deg", self.set.status())
        # The other axis reaches its target.
        self.theta.Position = 5.0
        self.at_rest(self.theta)
        self.assertEqual(self.theta.state(), tango.DevState.ON, self.theta.status())
        # Relative moves and moves of the whole set are checked too.
        self.phi.MoveRelative(10.0)
        self.at_rest(self.phi)
        self.assertEqual(self.phi.state(), tango.DevState.ALARM)
        self.assertIn("short of its target", self.phi.status())
        self.set.MoveAll([0.0, 50.0])
        self.at_rest(self.phi)
        self.assertEqual(self.phi.state(), tango.DevState.ALARM)
        self.assertIn("short of its target 50 deg", self.phi.status())

    def test_a_move_the_server_stops_is_no_miss(self):
        self.phi.Position = 300.0
        self.assertTrue(wait_until(lambda: self.phi.Position > 60.0, MOVE_DEADLINE))
        self.phi.Stop()
        self.at_rest(self.phi)
        self.assertEqual(self.phi.state(), tango.DevState.ON, self.phi.status())
        self.assertLess(self.phi.Position, 299.0)


class BadStartTest(unittest.TestCase):
    def test_a_set_file_that_cannot_be_opened_ends_the_server_with_the_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.ini")
            unknown = os.path.join(folder, "unknown.ini")
            with open(unknown, "w") as f:
                f.write("[Number]\nNumber=1\n[Motor0]\nClass=TNoSuchMotor\n")
            for set_file, reason in ((missing, "not found"), (unknown, "Unknown Motor class (TNoSuchMotor)")):
                with self.subTest(reason=reason):
                    ended = subprocess.run([SERVER, "--set", set_file, "test", "-nodb", "-ORBendPoint",
                                            f"giop:tcp:127.0.0.1:{free_port()}"],
                                           capture_output=True, text=True, timeout=30,
                                           env=dict(os.environ, LX_LOG_DIR=folder))
                    self.assertEqual(ended.returncode, 1)
                    self.assertIn(reason, ended.stderr)


if __name__ == "__main__":
    cases = [ShortMoveTest] if STATION == "trinamic" else [TangoServerTest, BadStartTest]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in cases)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
