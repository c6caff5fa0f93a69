#!/usr/bin/env python3
"""Splits a one-picture .ico into the two resources Windows keeps for it: the
picture (RT_ICON) and the group that points at it (RT_GROUP_ICON).

The resource script then gives both icon groups the same picture, so the
exe holds it once. Usage: split_icon.py ICON_FILE OUTPUT_FOLDER
"""
import os
import struct
import sys

PICTURE_ID = 1


def main(icon_path, folder):
    with open(icon_path, "rb") as f:
        icon = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", icon, 0)
    if (reserved, kind, count) != (0, 1, 1):
        sys.exit("%s: expected an icon file with exactly one picture" % icon_path)
    width, height, colors, zero, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", icon, 6)
    with open(os.path.join(folder, "icon_picture.bin"), "wb") as f:
        f.write(icon[offset:offset + size])
    with open(os.path.join(folder, "icon_group.bin"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHIH", width, height, colors, zero, planes, bits, size, PICTURE_ID))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
