#!/usr/bin/env python3
"""lxtangoserver at a Tango site: a real Tango database (MariaDB and DataBaseds of Debian's
tango-db, started for this run by db/tangodb.py), clients that find the devices by name.

    TangoDbTest.py serve     registration, moves, events, restart, properties, bound address
    TangoDbTest.py access    Tango's access control (TangoAccessControl) refuses writes
    TangoDbTest.py taurus    Taurus reads the position with its unit and renders a form

Exits with 77 (skipped) and the reason when a package is missing or the server was not built.
"""
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "db"))
sys.path.insert(0, HERE)
import tangodb  # noqa: E402

MODE = sys.argv[1] if len(sys.argv) > 1 else "serve"
try:
    import tango
except ImportError as error:
    print(f"SKIPPED: python3-tango is not installed ({error}); ./build.sh deps installs it")
    sys.exit(77)
SERVER = os.environ.get("LX_TANGO_SERVER", "")
if not SERVER or not os.path.exists(SERVER):
    print("SKIPPED: lxtangoserver was not built (pkg-config finds no Tango library); ./build.sh deps "
          "installs libtango-dev")
    sys.exit(77)
lacking = tangodb.missing(access_control=MODE == "access")
if lacking:
    print(f"SKIPPED: no Tango database can be started here, missing: {lacking}; ./build.sh deps installs "
          "mariadb-server, tango-db and tango-accesscontrol")
    sys.exit(77)
if MODE == "taurus":
    try:
        import taurus  # noqa: F401
    except ImportError as error:
        print(f"SKIPPED: python3-taurus is not installed ({error}); ./build.sh deps installs it")
        sys.exit(77)

from TangoServerTest import Events, read_banner, wait_until  # noqa: E402

SOURCE = os.environ.get("LX_SOURCE_DIR", os.path.join(HERE, "..", "..", ".."))
SIM_SET = os.path.join(SOURCE, "examples", "sim-station", "motors.ini")
OUTPUT = os.environ.get("LX_TEST_OUTPUT", tempfile.gettempdir())
START_DEADLINE = 40.0
MOVE_DEADLINE = 30.0
LOOPBACK_LISTEN = "0100007F"  # 127.0.0.1 in /proc/net/tcp


class Server:
    """One lxtangoserver process; its output is kept so it never waits for a full pipe."""

    def __init__(self, instance, *arguments, env=None):
        self.instance = instance
        self.process = subprocess.Popen([SERVER, *arguments, instance], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env)
        banner = read_banner(self.process.stdout, START_DEADLINE)
        self.lines = [] if banner is None else banner.splitlines()
        if not banner or "serving" not in banner:
            self.stop(expect=None)
            raise RuntimeError(f"lxtangoserver {instance} did not start:\n{self.output()}")
        self.drain = threading.Thread(target=self.keep, daemon=True)
        self.drain.start()

    def keep(self):
        for line in iter(self.process.stdout.readline, b""):
            self.lines.append(line.decode(errors="replace").rstrip("\n"))

    def output(self):
        return "\n".join(self.lines)

    def stop(self, expect=-signal.SIGTERM):
        ended = tangodb.stop_child(self.process, 20.0)
        if getattr(self, "drain", None):
            self.drain.join(10)
        if expect is not None and ended != expect:
            raise AssertionError(f"lxtangoserver {self.instance} ended with {ended}:\n{self.output()}")

    def listening(self):
        """Local addresses (hex, as /proc/net shows them) of the server's listening TCP sockets."""
        inodes = set()
        for fd in os.listdir(f"/proc/{self.process.pid}/fd"):
            try:
                link = os.readlink(f"/proc/{self.process.pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
        found = []
        for table in ("tcp", "tcp6"):
            with open(f"/proc/{self.process.pid}/net/{table}") as f:
                for row in f.readlines()[1:]:
                    fields = row.split()
                    if fields[3] == "0A" and fields[9] in inodes:
                        found.append(fields[1].split(":")[0])
        return found


def answers(name):
    try:
        tango.DeviceProxy(name).ping()
        return True
    except tango.DevFailed:
        return False


def proxy(name):
    device = tango.DeviceProxy(name)
    if not wait_until(lambda: answers(name), START_DEADLINE, 0.1):
        raise RuntimeError(f"{name} does not answer")
    return device


def at_rest(test, *axes):
    for axis in axes:
        test.assertTrue(wait_until(lambda: axis.state() != tango.DevState.MOVING, MOVE_DEADLINE),
                        f"{axis.name()} still moving")
        test.assertEqual(axis.state(), tango.DevState.ON, axis.status())


def station_environment(folder, space):
    return dict(os.environ, LX_LOG_DIR=folder, LX_MUTEX_NAMESPACE=space)


def remove_locks(space):
    for name in os.listdir("/dev/shm"):
        if name.startswith(f"lx_lock.{space}."):
            os.remove(os.path.join("/dev/shm", name))


def one_axis_set(folder, name):
    """A set file of one simulated axis of that name, beside a copy of theta's keys."""
    with open(os.path.join(SOURCE, "examples", "sim-station", "theta.ini")) as f:
        keys = f.read().replace("MOTOR1-NAME=theta", f"MOTOR1-NAME={name}")
    with open(os.path.join(folder, f"{name}.ini"), "w") as f:
        f.write(keys)
    path = os.path.join(folder, f"{name}-set.ini")
    with open(path, "w") as f:
        f.write(f"[Number]\nNumber=1\n[Motor0]\nClass=TSimMotor\nIniFile={name}.ini\nDevice=1\n")
    return path


class StationFixture(unittest.TestCase):
    """A database for the class, and the simulated station served as instance 'dbtest'."""
    instance = "dbtest"

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.space = f"tangodb{os.getpid()}"
        cls.env = station_environment(cls.folder.name, cls.space)
        cls.database = tangodb.TangoDatabase(access_control=MODE == "access").__enter__()
        cls.env["TANGO_HOST"] = cls.database.tango_host
        cls.servers = []
        try:
            cls.prepare()
            cls.server = cls.start(cls.instance, "--set", SIM_SET, "--referenced")
            cls.theta = proxy(f"station/{cls.instance}/theta")
            cls.phi = proxy(f"station/{cls.instance}/phi")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def start(cls, instance, *arguments):
        server = Server(instance, *arguments, env=cls.env)
        cls.servers.append(server)
        return server

    @classmethod
    def tearDownClass(cls):
        failures = []
        for server in cls.servers:
            try:
                server.stop()
            except AssertionError as e:
                failures.append(str(e))
        cls.database.stop()
        remove_locks(cls.space)
        cls.folder.cleanup()
        if failures:
            raise AssertionError("\n".join(failures))


class ServeTest(StationFixture):
    @classmethod
    def prepare(cls):
        db = tango.Database()
        # The memorised speed of phi lies outside its 0 .. 45 deg/s: it is not written back.
        db.put_device_attribute_property("station/dbtest/phi", {"Velocity": {"__value": ["1000"]}})

    def test_registration_and_plain_names(self):
        db = tango.Database()
        self.assertIn("lxtangoserver/dbtest", list(db.get_server_list("lxtangoserver/*")))
        registered = dict(zip(*[iter(db.get_device_class_list("lxtangoserver/dbtest"))] * 2))
        self.assertEqual(registered["station/dbtest/theta"], "LxMotorAxis")
        self.assertEqual(registered["station/dbtest/phi"], "LxMotorAxis")
        self.assertEqual(registered["station/dbtest/motorset"], "LxMotorSet")
        self.assertTrue(db.get_device_info("station/dbtest/theta").exported)
        self.assertEqual(tango.DeviceProxy("station/dbtest/motorset").AxisNames, ("theta", "phi"))

    def test_attribute_configuration_for_generic_clients(self):
        position = self.theta.get_attribute_config("Position")
        self.assertEqual((position.label, position.unit, position.display_unit), ("theta", "deg", "deg"))
        self.assertEqual((position.min_value, position.max_value), ("-95", "95"))
        self.assertEqual(position.format, "%.4f")  # tolerance 0.005 deg
        self.assertEqual(float(position.events.ch_event.abs_change), 0.005)
        self.assertEqual(self.phi.get_attribute_config("Position").min_value, "-5")
        velocity = self.theta.get_attribute_config("Velocity")
        self.assertEqual((velocity.unit, velocity.min_value, velocity.max_value), ("deg/s", "0", "30"))
        self.assertEqual(self.theta.get_attribute_config("MaxPosition").unit, "deg")
        # A form's set point is the axis's speed, not 0 (phi's was never written).
        self.assertAlmostEqual(self.phi.read_attribute("Velocity").w_value, 30.0, places=6)
        # Tango itself refuses a target outside the limits; the axis refuses the rest with its reason.
        with self.assertRaises(tango.DevFailed) as refused:
            self.theta.Position = 100.0
        self.assertEqual(refused.exception.args[0].reason, "API_WAttrOutsideLimit")
        with self.assertRaises(tango.DevFailed) as refused:
            self.theta.MoveRelative(-500.0)
        self.assertEqual(refused.exception.args[0].reason, "MoveRefused")
        self.assertIn("outside the limits -95 .. 95 deg", refused.exception.args[0].desc)

    def test_reads_moves_and_stops_with_events_through_the_database(self):
        theta = tango.DeviceProxy("station/dbtest/theta")
        at_rest(self, theta)
        positions = Events(theta, "Position")
        states = Events(theta, "State")
        try:
            start = theta.Position
            theta.Position = start + 10.0 if start < 50 else start - 10.0
            self.assertEqual(theta.state(), tango.DevState.MOVING)
            at_rest(self, theta)
            self.assertTrue(wait_until(lambda: tango.DevState.ON in states.seen()[1:], 5.0), states.seen())
            self.assertIn(tango.DevState.MOVING, states.seen())
            self.assertTrue(wait_until(lambda: len(positions.seen()) >= 3, 5.0), positions.seen())
        finally:
            positions.close()
            states.close()
        phi = tango.DeviceProxy("station/dbtest/phi")
        at_rest(self, phi)
        phi.Position = 300.0 if phi.Position < 150 else 0.0
        self.assertTrue(wait_until(lambda: phi.state() == tango.DevState.MOVING, 5.0))
        time.sleep(0.5)
        phi.Stop()
        at_rest(self, phi)
        self.assertTrue(0.0 < phi.Position < 300.0, phi.Position)

    def test_the_server_listens_on_loopback_only(self):
        # The request port and the event ports; 127.0.0.1 unless the site names an address.
        listening = self.server.listening()
        self.assertGreaterEqual(len(listening), 2, listening)
        self.assertEqual(set(listening), {LOOPBACK_LISTEN}, listening)

    def test_restart_keeps_registration_devices_and_the_memorised_speed(self):
        db = tango.Database()
        at_rest(self, self.theta)
        self.theta.Velocity = 12.5
        info = tango.DbDevInfo()
        info.name, info._class, info.server = "station/dbtest/gone", "LxMotorAxis", "lxtangoserver/dbtest"
        db.add_device(info)  # an axis renamed since: registered, but in no set file
        self.restart()
        self.assertIn("device station/dbtest/gone names no axis of the motor set; not served",
                      self.server.output())
        self.assertFalse(db.get_device_info("station/dbtest/gone").exported)
        self.assertFalse(answers("station/dbtest/gone"))
        theta = proxy("station/dbtest/theta")
        self.assertAlmostEqual(theta.Velocity, 12.5, places=6)
        # phi's memorised 1000 deg/s lies outside its limits: it keeps the set file's speed.
        self.assertAlmostEqual(proxy("station/dbtest/phi").Velocity, 30.0, places=6)
        self.assertIn("the memorised speed '1000' of station/dbtest/phi lies outside 0 .. 45 deg/s",
                      self.server.output())
        self.assertIn("station/dbtest/theta", list(db.get_device_name("lxtangoserver/dbtest", "LxMotorAxis")))
        theta.Velocity = 20.0

    @classmethod
    def restart(cls):
        cls.server.stop()
        cls.servers.remove(cls.server)
        cls.server = cls.start("dbtest", "--set", SIM_SET, "--referenced")

    def test_second_instance_with_its_set_from_a_property_and_its_address(self):
        db = tango.Database()
        chi_set = one_axis_set(self.folder.name, "chi")
        # The set file and the address come from the server's properties; 127.0.0.2 is loopback too.
        db.put_device_property("dserver/lxtangoserver/second", {"MotorSetFile": [chi_set], "Address": ["127.0.0.2"]})
        second = self.start("second", "--referenced")
        chi = proxy("station/second/chi")
        self.assertEqual(chi.AxisName, "chi")
        self.assertEqual(set(second.listening()), {"0200007F"})
        self.assertEqual(tango.DeviceProxy("station/second/motorset").AxisNames, ("chi",))
        chi.Position = 5.0
        self.assertAlmostEqual(self.theta.read_attribute("Position").value, self.theta.Position, delta=0.05)
        at_rest(self, chi)
        self.assertAlmostEqual(chi.Position, 5.0, delta=0.03)
        self.assertTrue(answers("station/dbtest/theta"))
        # The command line wins over the property.
        db.put_device_property("dserver/lxtangoserver/third", {"MotorSetFile": ["/nonexistent/set.ini"]})
        third = self.start("third", "--set", one_axis_set(self.folder.name, "omega"), "--referenced")
        self.assertEqual(proxy("station/third/omega").AxisName, "omega")
        third.stop()
        self.servers.remove(third)
        second.stop()
        self.servers.remove(second)

    def test_no_set_file_at_all_is_a_clear_error(self):
        ended = subprocess.run([SERVER, "nothing"], capture_output=True, text=True, timeout=60, env=self.env)
        self.assertEqual(ended.returncode, 2)
        self.assertIn("property MotorSetFile of dserver/lxtangoserver/nothing", ended.stderr)

    def test_a_client_cannot_make_the_server_create_files(self):
        admin = tango.DeviceProxy("dserver/lxtangoserver/dbtest")
        target = os.path.join(self.folder.name, "planted.log")
        for form in (f"file::{target}", f"FILE::{target}", target):
            with self.subTest(form=form):
                with self.assertRaises(tango.DevFailed) as refused:
                    admin.AddLoggingTarget(["station/dbtest/theta", form])
                self.assertEqual(refused.exception.args[0].reason, "LoggingTargetRefused")
        self.assertFalse(os.path.exists(target))
        admin.AddLoggingTarget(["station/dbtest/theta", "console::cout"])
        self.assertIn("console::cout", admin.GetLoggingTarget("station/dbtest/theta"))
        admin.RemoveLoggingTarget(["station/dbtest/theta", "console::cout"])


# What a client run by the site's read-only rule does, as JSON on its output.
READ_ONLY_CLIENT = r"""
import json, tango
axis = tango.DeviceProxy("station/ro/theta")
result = {"state": str(axis.state()), "position": axis.Position, "status": axis.status()}
def attempt(name, call):
    try:
        call()
        result[name] = "accepted"
    except tango.DevFailed as e:
        result[name] = e.args[0].reason
attempt("write", lambda: setattr(axis, "Position", 10.0))
attempt("stop", axis.Stop)
attempt("velocity", lambda: setattr(axis, "Velocity", 5.0))
attempt("stopall", tango.DeviceProxy("station/ro/motorset").StopAll)
attempt("kill", tango.DeviceProxy("dserver/lxtangoserver/ro").Kill)
seen = []
class Hear:
    def push_event(self, event):
        if not event.err:
            seen.append(event.attr_value.value)
try:
    axis.unsubscribe_event(axis.subscribe_event("Position", tango.EventType.CHANGE_EVENT, Hear()))
    result["events"] = len(seen)
except tango.DevFailed as e:
    result["events"] = e.args[0].reason
print(json.dumps(result))
"""


class AccessTest(StationFixture):
    """The site's rules for this user: write everywhere but station/ro/* and the admin device of
    instance ro, which it may only read (the most specific rule wins)."""
    instance = "dbtest"

    @classmethod
    def prepare(cls):
        # Configured from a child: this process's client reads the services on its first use.
        user = pwd.getpwuid(os.geteuid()).pw_name
        setup = (
            "import tango\n"
            "tango.Database().put_property('CtrlSystem', {'Services': ['AccessControl/tango:sys/access_control/1']})\n"
            "ac = tango.DeviceProxy('sys/access_control/1')\n"
            f"ac.AddAddressForUser([{user!r}, '*.*.*.*'])\n"
            f"ac.AddDeviceForUser([{user!r}, '*/*/*', 'write'])\n"
            f"ac.AddDeviceForUser([{user!r}, 'station/ro/*', 'read'])\n"
            f"ac.AddDeviceForUser([{user!r}, 'dserver/lxtangoserver/ro', 'read'])\n")
        done = subprocess.run(["/usr/bin/python3", "-c", setup], capture_output=True, text=True, timeout=60,
                              env=cls.env)
        if done.returncode != 0:
            raise RuntimeError(f"access rules not set: {done.stderr}")
        cls.read_only = cls.start("ro", "--set", SIM_SET, "--referenced")

    def test_a_read_only_client_reads_and_hears_but_cannot_move_or_stop(self):
        at_rest(self, proxy("station/ro/theta"))
        done = subprocess.run(["/usr/bin/python3", "-c", READ_ONLY_CLIENT], capture_output=True, text=True,
                              timeout=120, env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout.strip().splitlines()[-1])
        self.assertEqual(result["state"], "ON")
        self.assertAlmostEqual(result["position"], 0.0, delta=0.05)
        for refused in ("write", "stop", "velocity", "stopall", "kill"):
            with self.subTest(refused=refused):
                self.assertEqual(result[refused], "API_ReadOnlyMode")
        self.assertIsInstance(result["events"], int, result["events"])
        self.assertEqual(proxy("station/ro/theta").state(), tango.DevState.ON)
        self.assertTrue(answers("dserver/lxtangoserver/ro"))

    def test_an_allowed_client_moves(self):
        theta = proxy("station/dbtest/theta")
        at_rest(self, theta)
        theta.Position = 3.0
        at_rest(self, theta)
        self.assertAlmostEqual(theta.Position, 3.0, delta=0.03)
        theta.Stop()


TAURUS_CLIENT = r"""
import os, sys, time
import taurus
from taurus.external.qt import Qt
from taurus.qt.qtgui.application import TaurusApplication
from taurus.qt.qtgui.panel import TaurusForm
value = taurus.Attribute("station/tau/theta/Position").read().rvalue
print(f"READ {value.magnitude} {value.units:~}")
app = TaurusApplication(cmd_line_parser=None)
form = TaurusForm()
form.setModel(["station/tau/theta/Position", "station/tau/theta/Velocity", "station/tau/theta/State",
               "station/tau/phi/Position", "station/tau/phi/State"])
form.resize(760, 320)
form.show()
end = time.monotonic() + 6
while time.monotonic() < end:
    app.processEvents()
    time.sleep(0.05)
form.grab().save(sys.argv[1])
print("SAVED", len(form.getItems()))
"""


class TaurusTest(StationFixture):
    instance = "tau"

    def test_taurus_reads_the_position_with_its_unit_and_renders_forms(self):
        at_rest(self, self.theta)
        self.theta.Position = 12.5
        at_rest(self, self.theta)
        env = dict(self.env, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.folder.name,
                   HOME=self.folder.name)
        os.makedirs(OUTPUT, exist_ok=True)
        shot = os.path.join(OUTPUT, "taurus-form-sim-station.png")
        done = subprocess.run(["/usr/bin/python3", "-c", TAURUS_CLIENT, shot], capture_output=True, text=True,
                              timeout=120, env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        read = [line for line in done.stdout.splitlines() if line.startswith("READ ")]
        self.assertEqual(len(read), 1, done.stdout)
        _, magnitude, unit = read[0].split(" ", 2)
        self.assertAlmostEqual(float(magnitude), 12.5, delta=0.03)
        self.assertIn(unit, ("deg", "°"))
        self.assertIn("SAVED 5", done.stdout)
        self.assertGreater(os.path.getsize(shot), 1000)
        self.assertNotIn("Traceback", done.stderr)
        # The command a site types: taurus form of an axis device, offscreen, until it is stopped.
        taurus_command = shutil.which("taurus", path="/usr/bin")
        if taurus_command:
            form = subprocess.Popen([taurus_command, "form", "station/tau/theta"], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, env=env)
            try:
                output = form.communicate(timeout=8)[0].decode(errors="replace")
                self.fail(f"taurus form ended by itself ({form.returncode}):\n{output}")
            except subprocess.TimeoutExpired:
                form.terminate()
                output = form.communicate(timeout=20)[0].decode(errors="replace")
            self.assertNotIn("Traceback", output)
            self.assertNotIn("ERROR", output)


if __name__ == "__main__":
    case = {"serve": ServeTest, "access": AccessTest, "taurus": TaurusTest}[MODE]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
