#!/usr/bin/env python3
"""A client written against the adapter maker's published PCAN-Basic library drives the
stand-in libpcanbasic.so: Debian's python3-can through its "pcan" interface, as a user would.

Run by CTest with LD_LIBRARY_PATH pointing at the built stand-in. Exits with 77 (skipped) when
python3-can is not installed.
"""
import os
import sys
import tempfile
import time
import unittest

try:
    import can
    from can.interfaces.pcan import basic as pcan
    from can.interfaces.pcan.pcan import boottimeEpoch
    from packaging import version
except ImportError as missing:
    print(f"SKIPPED: python3-can is not installed ({missing}); ./build.sh deps installs it")
    sys.exit(77)

# The simulated node the SDO exchange talks to; the stand-in reads the file when the first
# channel opens.
BUS_DESCRIPTION = """\
node sdo 5
object 0x6041 0 u16 0x0237
object 0x1008 0 text Drive sim1
"""

# 500 kbit/s nominal, 5 Mbit/s data, at 80 MHz.
FD_TIMING = dict(f_clock_mhz=80, nom_brp=1, nom_tseg1=129, nom_tseg2=30, nom_sjw=1,
                 data_brp=1, data_tseg1=9, data_tseg2=6, data_sjw=1)


def open_bus(channel, **options):
    options.setdefault("bitrate", 500000)
    return can.Bus(interface="pcan", channel=channel, **options)


def value_of(bus, parameter):
    status, value = bus.m_objPCANBasic.GetValue(bus.m_PcanHandle, parameter)
    return status, value


class PcanClientTest(unittest.TestCase):
    def assertPasses(self, sender, receiver, message):
        sender.send(message)
        received = receiver.recv(timeout=2.0)
        self.assertIsNotNone(received, f"no frame for {message}")
        self.assertEqual(received.arbitration_id, message.arbitration_id)
        self.assertEqual(received.is_extended_id, message.is_extended_id)
        self.assertEqual(received.is_remote_frame, message.is_remote_frame)
        self.assertEqual(received.is_fd, message.is_fd)
        self.assertEqual(bytes(received.data), bytes(message.data))
        return received

    def test_channels_open_at_each_bit_rate_and_exchange_frames(self):
        codes = {125000: pcan.PCAN_BAUD_125K, 250000: pcan.PCAN_BAUD_250K,
                 500000: pcan.PCAN_BAUD_500K, 1000000: pcan.PCAN_BAUD_1M}
        for rate, code in codes.items():
            with self.subTest(bitrate=rate):
                with self.assertNoLogs("can.pcan", level="WARNING"):  # the API version suffices
                    a = open_bus("PCAN_USBBUS1", bitrate=rate)
                with a, open_bus("PCAN_USBBUS2", bitrate=rate) as b:
                    self.assertGreaterEqual(a.get_api_version(), version.parse("4.2.0"))
                    self.assertEqual(value_of(a, pcan.PCAN_BITRATE_INFO), (0, code.value))
                    self.assertEqual(value_of(a, pcan.PCAN_ALLOW_ERROR_FRAMES), (0, 1))
                    self.assertPasses(a, b, can.Message(arbitration_id=0x123, data=b"\x01\x02\x03",
                                                        is_extended_id=False))
                    self.assertPasses(b, a, can.Message(arbitration_id=0x1ABCDEF0, data=bytes(range(8)),
                                                        is_extended_id=True))
                    self.assertPasses(a, b, can.Message(arbitration_id=0x7FF, is_remote_frame=True,
                                                        is_extended_id=False, dlc=0))

    def test_receive_times_out_and_time_stamps_count_from_the_system_start(self):
        with open_bus("PCAN_USBBUS1") as a, open_bus("PCAN_USBBUS2") as b:
            start = time.monotonic()
            self.assertIsNone(b.recv(timeout=0.2))
            waited = time.monotonic() - start
            self.assertGreaterEqual(waited, 0.19)
            self.assertLess(waited, 5.0)

            a.send(can.Message(arbitration_id=0x100, data=b"\x00", is_extended_id=False))
            received = b.recv(timeout=2.0)
            since_start = boottimeEpoch + time.clock_gettime(time.CLOCK_MONOTONIC)
            self.assertLess(abs(received.timestamp - since_start), 5.0)

    def test_status_and_error_texts(self):
        with open_bus("PCAN_USBBUS1") as a:
            self.assertTrue(a.status_is_ok())
            self.assertEqual(a.status_string(), "OK")
            closed = a.m_objPCANBasic.GetStatus(pcan.PCAN_USBBUS8)
            self.assertEqual(closed, pcan.PCAN_ERROR_INITIALIZE)
            self.assertEqual(a._get_formatted_error(pcan.PCAN_ERROR_BUSPASSIVE),
                             "Bus error: the CAN controller is error passive")
            self.assertEqual(a._get_formatted_error(pcan.PCAN_ERROR_ILLMODE),
                             "Driver object state is wrong for the attempted operation")
            self.assertEqual(a._get_formatted_error(pcan.PCAN_ERROR_QRCVEMPTY), "Receive queue is empty")
            # Several errors at once: the client asks for each one's text.
            self.assertEqual(a._get_formatted_error(0x40010).splitlines(),
                             ["Bus error: the CAN controller is in bus-off state",
                              "Bus error: the CAN controller is error passive"])

    def test_listen_only_set_before_the_initialisation_receives_and_refuses_to_send(self):
        with open_bus("PCAN_USBBUS1") as a, open_bus("PCAN_USBBUS2", state=can.BusState.PASSIVE) as listener:
            self.assertEqual(value_of(listener, pcan.PCAN_LISTEN_ONLY), (0, 1))
            self.assertPasses(a, listener, can.Message(arbitration_id=0x321, data=b"\xAA", is_extended_id=False))
            with self.assertRaises(can.CanOperationError):
                listener.send(can.Message(arbitration_id=0x322, data=b"\xBB", is_extended_id=False))
            listener.state = can.BusState.ACTIVE
            self.assertPasses(listener, a, can.Message(arbitration_id=0x322, data=b"\xBB", is_extended_id=False))

    def test_channel_chosen_by_device_id(self):
        with open_bus("PCAN_USBBUS3") as bus:
            self.assertTrue(bus.set_device_number(0x1234))
            self.assertEqual(bus.get_device_number(), 0x1234)
        with open_bus(None, device_id=0x1234) as found:
            self.assertEqual(found.channel_info, "PCAN_USBBUS3")
        with self.assertRaises(ValueError):
            open_bus(None, device_id=0x4321)

    def test_channel_features_and_identifying(self):
        with open_bus("PCAN_USBBUS2") as bus:
            configs = {c["channel"]: c["supports_fd"] for c in can.detect_available_configs("pcan")}
            self.assertTrue(configs["PCAN_USBBUS1"])
            self.assertFalse(configs["PCAN_PCIBUS1"])
            self.assertNotIn("PCAN_USBBUS2", configs)  # occupied
            self.assertEqual(len(configs), 15)
            for on in (True, False):
                status = bus.m_objPCANBasic.SetValue(bus.m_PcanHandle, pcan.PCAN_CHANNEL_IDENTIFYING, on)
                self.assertEqual(status, pcan.PCAN_ERROR_OK)
            bus.flash(True)

    def test_fd_frames_travel_between_fd_channels_only(self):
        with open_bus("PCAN_USBBUS4", fd=True, **FD_TIMING) as fd1, \
                open_bus("PCAN_USBBUS5", fd=True, **FD_TIMING) as fd2, \
                open_bus("PCAN_USBBUS6") as classic:
            status, text = value_of(fd1, pcan.PCAN_BITRATE_INFO_FD)
            self.assertEqual(status, 0)
            self.assertIn(b"data_tseg1=9", text)
            long_frame = can.Message(arbitration_id=0x18DAF110, data=bytes(range(64)), is_fd=True,
                                     bitrate_switch=True, is_extended_id=True)
            received = self.assertPasses(fd1, fd2, long_frame)
            self.assertTrue(received.bitrate_switch)
            self.assertEqual(received.dlc, 64)
            self.assertIsNone(classic.recv(timeout=0.2))
            # Classic frames reach FD channels too.
            received = self.assertPasses(classic, fd2, can.Message(arbitration_id=0x55, data=b"\x05",
                                                                   is_extended_id=False))
            self.assertFalse(received.is_fd)
            self.assertPasses(fd2, classic, can.Message(arbitration_id=0x56, data=b"\x06", is_extended_id=False))
        with self.assertRaises(can.CanInitializationError):  # classic hardware
            open_bus("PCAN_PCIBUS1", fd=True, **FD_TIMING)

    def test_sdo_exchange_with_a_simulated_node_by_raw_frames(self):
        def request(bus, data):
            bus.send(can.Message(arbitration_id=0x605, data=bytes(data), is_extended_id=False))
            answer = bus.recv(timeout=2.0)
            self.assertIsNotNone(answer, "node 5 did not answer")
            self.assertEqual(answer.arbitration_id, 0x585)
            return bytes(answer.data)

        with open_bus("PCAN_USBBUS7", bitrate=250000) as bus:
            self.assertEqual(request(bus, [0x40, 0x41, 0x60, 0, 0, 0, 0, 0]).hex(" "), "4b 41 60 00 37 02 00 00")
            self.assertEqual(request(bus, [0x40, 0x08, 0x10, 0, 0, 0, 0, 0]).hex(" "), "41 08 10 00 0a 00 00 00")
            first = request(bus, [0x60, 0, 0, 0, 0, 0, 0, 0])
            second = request(bus, [0x70, 0, 0, 0, 0, 0, 0, 0])
            self.assertEqual(first[0], 0x00)  # toggle 0, seven bytes, more to come
            self.assertEqual(second[0], 0x19)  # toggle 1, three bytes, the last
            self.assertEqual(first[1:] + second[1:4], b"Drive sim1")
            self.assertEqual(request(bus, [0x40, 0x55, 0x55, 1, 0, 0, 0, 0]).hex(" "), "80 55 55 01 00 00 02 06")


if __name__ == "__main__":
    description = tempfile.NamedTemporaryFile("w", suffix=".bus", delete=False)
    with description:
        description.write(BUS_DESCRIPTION)
    os.environ["LX_PCAN_BUS"] = description.name
    try:
        result = unittest.main(verbosity=2, exit=False).result
    finally:
        os.unlink(description.name)
    sys.exit(0 if result.wasSuccessful() else 1)
