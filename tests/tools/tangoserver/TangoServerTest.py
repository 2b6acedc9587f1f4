#!/usr/bin/env python3
"""A Tango client (Debian's python3-tango) drives lxtangoserver as an operator's script would:
the server runs without a database on a free loopback port, on the simulated station ("sim") or
on the virtual ISC station ("isc": lxsim isc on a pseudo-terminal); "trinamic" checks the reached
check on a module that stops short, "model" the motor model of generic clients (dial, offset,
sign, backlash, limit switches, DefinePosition, Abort, the kept calibration).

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


def copy_station(folder, extra):
    """The simulated station in folder with extra key lines per axis file (a key given there
    replaces the file's own line); the set file's path."""
    station = os.path.join(SOURCE, "examples", "sim-station")
    for name in ("motors.ini", "theta.ini", "phi.ini"):
        lines = extra.get(name, [])
        keys = {line.split("=", 1)[0].lower() for line in lines}
        with open(os.path.join(station, name)) as source, open(os.path.join(folder, name), "w") as target:
            for line in source:
                if line.split("=", 1)[0].strip().lower() not in keys:
                    target.write(line)
            target.write("".join(line + "\n" for line in lines))
    return os.path.join(folder, "motors.ini")


class StationServer:
    """lxtangoserver without a database on a station of its own; its output is kept."""

    def __init__(self, set_file, folder, referenced=True):
        self.mutex_space = f"tangomodel{os.getpid()}"
        env = dict(os.environ, LX_LOG_DIR=folder, LX_MUTEX_NAMESPACE=self.mutex_space)
        self.port = free_port()
        self.process = subprocess.Popen(
            [SERVER, "--set", set_file, *(["--referenced"] if referenced else []), "test", "-nodb",
             "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.banner = read_banner(self.process.stdout, START_DEADLINE) or ""
        if "serving" not in self.banner:
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"lxtangoserver did not start: {self.banner}")
        self.output = []
        self.drain = threading.Thread(target=lambda: self.output.extend(iter(self.process.stdout.readline, b"")),
                                      daemon=True)
        self.drain.start()

    def proxy(self, member):
        proxy = tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/station/test/{member}#dbase=no")
        if not wait_until(lambda: TangoServerTest.answers(proxy), START_DEADLINE, 0.1):
            raise RuntimeError(f"device {member} does not answer")
        return proxy

    def end(self):
        """Ends the server with SIGTERM; its exit status and its whole output."""
        self.process.terminate()
        try:
            ended = self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            ended = self.process.wait()
        self.drain.join(15)
        for leftover in glob.glob(f"/dev/shm/lx_lock.{self.mutex_space}.*"):
            os.remove(leftover)
        return ended, self.banner + "\n" + b"".join(self.output).decode(errors="replace")


class MotorModelTest(unittest.TestCase):
    """The attributes and commands that generic motor clients know, on the simulated station with
    a backlash and a writable offset on theta and a mirrored phi."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        set_file = copy_station(cls.folder.name, {
            "theta.ini": ["MOTOR1-BACKLASH=2", "MOTOR1-OFFSETWRITABLE=1"],
            "phi.ini": ["MOTOR2-Invers=1"]})
        cls.server = StationServer(set_file, cls.folder.name)
        cls.theta = cls.server.proxy("theta")
        cls.phi = cls.server.proxy("phi")

    @classmethod
    def tearDownClass(cls):
        ended, output = cls.server.end()
        cls.folder.cleanup()
        if ended != -signal.SIGTERM:
            raise AssertionError(f"lxtangoserver ended with {ended} on SIGTERM:\n{output[-6000:]}")

    def at_rest(self, axis):
        self.assertTrue(wait_until(lambda: axis.state() != tango.DevState.MOVING, MOVE_DEADLINE),
                        f"{axis.name()} still moving")

    def move(self, axis, target, state=tango.DevState.ON):
        axis.Position = target
        self.at_rest(axis)
        self.assertEqual(axis.state(), state, axis.status())
        self.assertAlmostEqual(axis.Position, target, delta=0.03)

    def model(self, axis):
        return axis.Position, axis.DialPosition, axis.Offset, axis.Sign

    def test_position_is_sign_times_dial_plus_offset(self):
        self.move(self.theta, 10.0)
        self.move(self.phi, 30.0)
        for axis, sign, dial in ((self.theta, 1, 10.0), (self.phi, -1, 330.0)):
            with self.subTest(axis=axis.name()):
                position, reading, offset, read_sign = self.model(axis)
                self.assertEqual(read_sign, sign)
                self.assertAlmostEqual(reading, dial, delta=0.03)
                self.assertAlmostEqual(position, sign * reading + offset, delta=0.03)
                self.assertEqual(axis.get_attribute_config("Sign").writable, tango.AttrWriteType.READ)

    def test_define_position_and_the_offset_calibrate_without_moving(self):
        self.move(self.phi, 30.0)
        self.phi.DefinePosition(100.0)
        # The simulated axis redefines its counter (its dial), as a step controller does.
        position, dial, offset, sign = self.model(self.phi)
        self.assertAlmostEqual(position, 100.0, delta=0.03)
        self.assertAlmostEqual(position, sign * dial + offset, delta=0.03)
        # Tango checks writes against the limits as they are after the calibration.
        config = self.phi.get_attribute_config("Position")
        self.assertEqual((float(config.min_value), float(config.max_value)),
                         (self.phi.MinPosition, self.phi.MaxPosition))
        # phi has no OFFSETWRITABLE: its offset is read-only.
        with self.assertRaises(tango.DevFailed) as refused:
            self.phi.Offset = 0.0
        self.assertEqual(refused.exception.args[0].reason, "OffsetReadOnly")
        self.assertIn("OFFSETWRITABLE", refused.exception.args[0].desc)
        self.phi.DefinePosition(self.phi.Position - 70.0)
        self.move(self.phi, 30.0)
        # theta's offset is writable: the position becomes Sign * Dial + the written offset.
        self.move(self.theta, 10.0)
        self.theta.Offset = 5.0
        self.assertAlmostEqual(self.theta.Position, 15.0, delta=0.03)
        self.theta.Offset = self.theta.Offset - 5.0
        self.assertAlmostEqual(self.theta.Position, 10.0, delta=0.03)
        # Refused: while the axis moves, and a position that is not a number.
        self.theta.Position = -80.0
        with self.assertRaises(tango.DevFailed) as refused:
            self.theta.DefinePosition(0.0)
        self.assertIn("stop it before", refused.exception.args[0].desc)
        self.theta.Stop()
        with self.assertRaises(tango.DevFailed) as refused:
            self.theta.DefinePosition(float("nan"))
        self.assertIn("not a finite number", refused.exception.args[0].desc)

    def test_backlash_takes_up_from_the_other_side(self):
        self.assertEqual(self.theta.Backlash, 2.0)
        self.assertEqual(self.phi.Backlash, 0.0)
        self.move(self.theta, 20.0)
        positions = Events(self.theta, "Position")
        try:
            # From above: past the target by the backlash, then back to it.
            self.move(self.theta, 10.0)
            self.assertLess(min(positions.seen()), 8.5, positions.seen())
            seen = len(positions.seen())
            self.move(self.theta, 15.0)
            self.assertGreaterEqual(min(positions.seen()[seen:]), 9.9)
        finally:
            positions.close()

    def test_a_limit_switch_puts_the_axis_in_alarm_with_the_reason(self):
        self.move(self.theta, 0.0)
        self.assertEqual(list(self.theta.Limit_switches), [True, False, False])  # home, upper, lower
        self.move(self.theta, 95.0, tango.DevState.ALARM)
        self.assertEqual(list(self.theta.Limit_switches), [False, True, False])
        self.assertIn("stands at its upper limit switch", self.theta.status())
        self.move(self.theta, 0.0)
        # (theta's backlash take-up would pass its lower limit: refused.) phi is mirrored: its
        # lower limit is that of its raw position.
        self.move(self.phi, -5.0, tango.DevState.ALARM)
        self.assertEqual(list(self.phi.Limit_switches), [False, False, True])
        self.assertIn("stands at its lower limit switch", self.phi.status())
        self.move(self.phi, 0.0)

    def test_abort_stops_at_once(self):
        self.move(self.phi, 0.0)
        self.phi.Position = 300.0
        self.assertTrue(wait_until(lambda: self.phi.Position > 20.0, MOVE_DEADLINE))
        self.phi.Abort()
        self.assertNotEqual(self.phi.state(), tango.DevState.MOVING)
        stopped = self.phi.Position
        self.assertTrue(20.0 < stopped < 290.0, stopped)
        time.sleep(0.3)
        self.assertAlmostEqual(self.phi.Position, stopped, delta=0.03)
        self.assertEqual(self.phi.state(), tango.DevState.ON, self.phi.status())


class KeptPositionTest(unittest.TestCase):
    """A calibration made with DefinePosition is kept across a restart of the server (KEEPPOSITION)."""

    def test_the_calibration_is_kept_with_the_state_file(self):
        with tempfile.TemporaryDirectory() as folder:
            # Without the simulated noise: three noisy readings (kept, calibrated, read again) may
            # together lie beyond the one tolerance the kept position is checked with.
            set_file = copy_station(folder, {"theta.ini": ["MOTOR1-KEEPPOSITION=1", "MOTOR1-PositionNoise=0"]})
            state = os.path.join(folder, "theta.ini.MOTOR1.state")
            server = StationServer(set_file, folder)
            self.assertIn("theta: no kept position", server.banner)
            theta = server.proxy("theta")
            theta.DefinePosition(12.5)
            ended, output = server.end()
            self.assertEqual(ended, -signal.SIGTERM, output)
            self.assertRegex(output, r"theta: position 12\.(49|50)\d* deg kept in")
            with open(state) as f:
                kept = dict(line.strip().split("=", 1) for line in f if "=" in line)
            # The simulated readings carry their noise (within the tolerance of 0.005).
            self.assertAlmostEqual(float(kept["calibration"]), 12.5, delta=0.011)
            server = StationServer(set_file, folder, referenced=False)
            try:
                self.assertIn("referenced without a reference run", server.banner)
                theta = server.proxy("theta")
                self.assertTrue(theta.Referenced)
                self.assertAlmostEqual(theta.Position, 12.5, delta=0.03)
            finally:
                server.end()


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
    cases = {"trinamic": [ShortMoveTest], "model": [MotorModelTest, KeptPositionTest]}.get(
        STATION, [TangoServerTest, BadStartTest])
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in cases)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
