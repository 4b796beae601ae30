"""Shared fixtures: the test profiles, and the shared library reached through ctypes so that the
package's results can be compared with the C interface's for the same chain."""

import ctypes
import os
import pathlib

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
DATA = pathlib.Path(os.environ.get("QV2_TEST_DATA", REPO / "tests" / "data"))


@pytest.fixture(scope="session")
def data():
    return DATA


def pixels(shape, bits, seed=1):
    """Pseudo-random samples of the given shape and width."""
    dtype = np.uint8 if bits == 8 else np.uint16
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max + 1, shape, dtype=dtype)


class CInterface:
    """The few exported functions the comparisons need, called as a C program would."""

    SOURCE_FILE = 0x30001
    MODES = {(8, "auto"): 0, (16, "auto"): 1, (8, "lut"): 2, (16, "lut"): 3, (8, "matrix"): 4,
             (16, "matrix"): 5}
    PRECISE, BPC = 0x100, 0x200  # the build flags of qv2/extensions.h

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        p, u32 = ctypes.c_void_p, ctypes.c_uint32
        for name, result, arguments in [
                ("QV2OpenICCProfile", p, [u32, ctypes.c_char_p, u32]),
                ("QV2CreateStandardProfile", p, [u32]),
                ("QV2CloseProfile", u32, [p]),
                ("QV2CreateTransform", p, [ctypes.POINTER(p), u32, ctypes.POINTER(u32), u32, p,
                                           u32, ctypes.c_int32]),
                ("QV2TranslateColors8", u32, [p, p, u32, p]),
                ("QV2TranslateColors16", u32, [p, p, u32, p]),
                ("QV2GetOutputChannels", ctypes.c_uint8, [p]),
                ("QV2DeleteTransform", u32, [p]),
                ("QV2GetLastError", u32, []),
                ("QV2GetErrorText", ctypes.c_char_p, [u32]),
                ("QV2GetStandardProfileName", ctypes.c_char_p, [u32])]:
            function = getattr(lib, name)
            function.restype, function.argtypes = result, arguments
        self.lib = lib

    def translate(self, chain, intents, bits, route, samples, precision="precise", bpc=False):
        """Opens the chain (file names or built-in numbers), builds the transform (precise by
        default, as the package builds it) and translates `samples` (an array of shape
        (n, channels))."""
        lib = self.lib
        handles = [lib.QV2CreateStandardProfile(item) if isinstance(item, int)
                   else lib.QV2OpenICCProfile(self.SOURCE_FILE, os.fsencode(item), 0)
                   for item in chain]
        assert all(handles), f"open failed: code {lib.QV2GetLastError()}"
        array = (ctypes.c_void_p * len(handles))(*handles)
        codes = (ctypes.c_uint32 * len(intents))(*intents)
        transform = lib.QV2CreateTransform(array, len(handles), codes, len(intents), None, 0,
                                           self.MODES[bits, route]
                                           | (self.PRECISE if precision == "precise" else 0)
                                           | (self.BPC if bpc else 0))
        for handle in handles:
            lib.QV2CloseProfile(handle)
        assert transform, f"create failed: code {lib.QV2GetLastError()}"
        try:
            samples = np.ascontiguousarray(samples)
            out = np.zeros((samples.shape[0], lib.QV2GetOutputChannels(transform)),
                           samples.dtype)
            run = lib.QV2TranslateColors8 if bits == 8 else lib.QV2TranslateColors16
            assert run(transform, samples.ctypes.data, samples.shape[0], out.ctypes.data)
            return out
        finally:
            lib.QV2DeleteTransform(transform)


@pytest.fixture(scope="session")
def capi():
    path = os.environ.get("QV2_LIBRARY")
    if not path:
        pytest.skip("QV2_LIBRARY (the path of libqv2.so) is not set")
    return CInterface(path)


def grey_profile(gamma=2.2):
    """A version 2 grey display profile: a D50 white and a 'kTRC' gamma curve."""
    import struct

    def xyz(x, y, z):
        return b"XYZ \0\0\0\0" + struct.pack(">3i", *(round(v * 65536) for v in (x, y, z)))

    tags = [(b"wtpt", xyz(0.9642, 1.0, 0.8249)),
            (b"kTRC", b"curv\0\0\0\0" + struct.pack(">IH", 1, round(gamma * 256)) + b"\0\0")]
    table, elements, offset = b"", b"", 128 + 4 + 12 * len(tags)
    for signature, element in tags:
        table += signature + struct.pack(">II", offset + len(elements), len(element))
        elements += element
    header = bytearray(128)
    header[8:24] = struct.pack(">I4s4s4s", 0x02100000, b"mntr", b"GRAY", b"XYZ ")
    header[36:40] = b"acsp"
    header[68:80] = struct.pack(">3i", 0xF6D6, 0x10000, 0xD32D)
    body = bytes(header) + struct.pack(">I", len(tags)) + table + elements
    return struct.pack(">I", len(body)) + body[4:]
