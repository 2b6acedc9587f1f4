"""A Tango database as a site runs it, for one test run: a MariaDB server of its own (temporary data
folder and socket, a free port of 127.0.0.1) holding the schema of Debian's tango-db, and
DataBaseds serving it on another free port. Neither needs nor touches a system database.

    with TangoDatabase() as database:      # sets TANGO_HOST for this process and its children
        ...

missing() names what is not installed (the tests skip with it); every wait has a deadline.
"""
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time

MARIADBD = shutil.which("mariadbd", path="/usr/sbin:/usr/bin:/sbin") or ""
INSTALL_DB = shutil.which("mariadb-install-db", path="/usr/bin:/usr/sbin") or ""
CLIENT = shutil.which("mariadb", path="/usr/bin") or ""
DATABASEDS = "/usr/lib/tango/DataBaseds"
ACCESS_CONTROL = "/usr/lib/tango/TangoAccessControl"
SCHEMA = "/usr/share/dbconfig-common/data/tango-db/install/mysql"
USER = "tango"
START_DEADLINE = 60.0


def missing(access_control=False):
    """What this machine lacks for a database, empty when nothing."""
    needed = [("mariadbd (mariadb-server)", MARIADBD), ("mariadb-install-db (mariadb-server)", INSTALL_DB),
              ("mariadb (mariadb-client)", CLIENT), ("DataBaseds (tango-db)", DATABASEDS),
              ("the schema script of tango-db", SCHEMA)]
    if access_control:
        needed.append(("TangoAccessControl (tango-accesscontrol)", ACCESS_CONTROL))
    return ", ".join(name for name, path in needed if not path or not os.path.exists(path))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_child(child, deadline=20.0):
    """SIGTERM, then SIGKILL after the deadline; the exit status."""
    if child is None:
        return None
    if child.poll() is None:
        child.send_signal(signal.SIGTERM)
        try:
            return child.wait(deadline)
        except subprocess.TimeoutExpired:
            child.kill()
    return child.wait()


class TangoDatabase:
    def __init__(self, access_control=False):
        self.access_control = access_control
        self.folder = tempfile.TemporaryDirectory(prefix="lx-tangodb-")
        self.socket = os.path.join(self.folder.name, "mysqld.sock")
        self.mysql = self.databaseds = self.accessds = None
        self.sql_port = self.port = None
        self.password = secrets.token_hex(16)

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *error):
        self.stop()

    @property
    def tango_host(self):
        return f"127.0.0.1:{self.port}"

    def log(self, name):
        path = os.path.join(self.folder.name, name)
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()[-4000:]

    def sql(self, statements, database=None, stdin=None):
        command = [CLIENT, "--no-defaults", f"--socket={self.socket}", "-uroot"]
        if database:
            command.append(database)
        if statements:
            command += ["-e", statements]
        return subprocess.run(command, stdin=stdin, capture_output=True, text=True, timeout=60)

    def start(self):
        root = os.geteuid() == 0
        as_user = ["--user=root"] if root else []
        data = os.path.join(self.folder.name, "data")
        # Temporary tables in a folder of its own, not in the shared /tmp.
        tmp = os.path.join(self.folder.name, "tmp")
        os.makedirs(tmp, exist_ok=True)
        installed = subprocess.run(
            [INSTALL_DB, "--no-defaults", f"--datadir={data}", f"--tmpdir={tmp}",
             "--auth-root-authentication-method=socket",
             f"--auth-root-socket-user={pwd.getpwuid(os.geteuid()).pw_name}", "--skip-test-db", *as_user], capture_output=True, text=True, timeout=120)
        if installed.returncode != 0:
            raise RuntimeError(f"mariadb-install-db failed:\n{installed.stdout}{installed.stderr}")
        self.sql_port = free_port()
        with open(os.path.join(self.folder.name, "mysqld.out"), "w") as out:
            self.mysql = subprocess.Popen(
                [MARIADBD, "--no-defaults", f"--datadir={data}", f"--tmpdir={tmp}", f"--socket={self.socket}",
                 f"--port={self.sql_port}", "--bind-address=127.0.0.1", "--skip-log-bin",
                 "--innodb-buffer-pool-size=32M",
                 # TangoAccessControl inserts rows without every column: not in strict mode.
                 "--sql-mode=NO_ENGINE_SUBSTITUTION", f"--pid-file={self.folder.name}/mysqld.pid",
                 f"--log-error={self.folder.name}/mysqld.err", *as_user],
                stdout=out, stderr=subprocess.STDOUT)
        self.wait("MariaDB", lambda: self.sql("SELECT 1").returncode == 0, self.mysql, "mysqld.err")
        grants = "".join(f"CREATE USER '{USER}'@'{host}' IDENTIFIED BY '{self.password}'; "
                         f"GRANT ALL ON tango.* TO '{USER}'@'{host}'; " for host in ("localhost", "127.0.0.1"))
        done = self.sql("CREATE DATABASE tango; " + grants)
        if done.returncode != 0:
            raise RuntimeError(f"creating the database failed: {done.stderr}")
        with open(SCHEMA) as schema:
            done = self.sql(None, "tango", stdin=schema)
        if done.returncode != 0:
            raise RuntimeError(f"the tango-db schema failed: {done.stderr}")

        self.port = free_port()
        os.environ["TANGO_HOST"] = self.tango_host
        self.environment = dict(os.environ, MYSQL_HOST=f"127.0.0.1:{self.sql_port}", MYSQL_USER=USER,
                                MYSQL_PASSWORD=self.password, MYSQL_DATABASE="tango")
        self.databaseds = self.daemon([DATABASEDS, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                                      "databaseds.out")
        self.wait("DataBaseds", lambda: self.answers("sys/database/2"), self.databaseds, "databaseds.out")
        if self.access_control:
            self.accessds = self.daemon([ACCESS_CONTROL, "1", "-ORBendPoint", "giop:tcp:127.0.0.1:"],
                                        "accesscontrol.out")
            self.wait("TangoAccessControl", lambda: self.answers("sys/access_control/1"), self.accessds,
                      "accesscontrol.out")

    def daemon(self, command, output):
        with open(os.path.join(self.folder.name, output), "w") as out:
            return subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=self.environment)

    def answers(self, device):
        """Asked in a child, so this process's Tango client starts afresh with the database ready."""
        probe = f"import tango; tango.DeviceProxy({device!r}).ping()"
        try:
            return subprocess.run(["/usr/bin/python3", "-c", probe], capture_output=True,
                                  timeout=20).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def wait(self, what, ready, child, log):
        end = time.monotonic() + START_DEADLINE
        while time.monotonic() < end:
            if child.poll() is not None:
                raise RuntimeError(f"{what} ended with {child.returncode}:\n{self.log(log)}")
            if ready():
                return
            time.sleep(0.2)
        raise RuntimeError(f"{what} did not become ready within {START_DEADLINE} s:\n{self.log(log)}")

    def stop(self):
        for child in (self.accessds, self.databaseds, self.mysql):
            stop_child(child, 30.0)
        self.accessds = self.databaseds = self.mysql = None
        self.folder.cleanup()
