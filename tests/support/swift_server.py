"""Runs one server of the test object store: `swift_server.py FOLDER build-rings` makes the rings,
`swift_server.py FOLDER NAME` runs NAME (proxy, account, container or object) from FOLDER/NAME.conf,
its clock PATCHER_STORE_CLOCK_OFFSET seconds ahead when that is set.

Run by Debian's /usr/bin/python3, which python3-swift installs into: the tests' own interpreter may
be another one. Everything it reads and writes lies in FOLDER (swift.conf too, which Swift would
otherwise read from /etc/swift)."""

import os
import sys


def build_rings(folder, ports):
    from swift.common.ring import RingBuilder
    for name, port in ports.items():
        # 2^6 partitions, one replica, no wait between rebalances: one device holds everything.
        builder = RingBuilder(6, 1, 0)
        builder.add_dev({"id": 0, "region": 1, "zone": 1, "ip": "127.0.0.1", "port": port, "device": "d0",
                         "weight": 1})
        builder.rebalance()
        builder.get_ring().save(f"{folder}/{name}.ring.gz")


def shift_clock(seconds):
    """The store's clock `seconds` ahead of the machine's, as on a host whose clock is off: the
    publisher's requests then look skewed to it."""
    import time
    real = time.time
    time.time = lambda: real() + seconds


def main():
    folder, what = sys.argv[1], sys.argv[2]
    if os.environ.get("PATCHER_STORE_CLOCK_OFFSET"):
        shift_clock(float(os.environ["PATCHER_STORE_CLOCK_OFFSET"]))
    from swift.common import utils
    utils.set_swift_dir(folder)
    if what == "build-rings":
        build_rings(folder, {name: int(port) for name, port in (arg.split("=") for arg in sys.argv[3:])})
        return 0
    from swift.common.wsgi import run_wsgi
    return run_wsgi(f"{folder}/{what}.conf", f"{what}-server")


if __name__ == "__main__":
    sys.exit(main())
