"""G.726 at 32 kbit/s by libspandsp, as the other end: "encode IN OUT ORDER" takes 16-bit samples in the byte
order ORDER ("big" or "little", that of the program under test, which may run emulated) and writes two codes a
byte, the first in the high half; "decode IN OUT ORDER" goes the other way."""
import array
import ctypes
import sys

LINEAR, PACKING_NONE = 0, 0

spandsp = ctypes.CDLL("libspandsp.so.2")
spandsp.g726_init.restype = ctypes.c_void_p
spandsp.g726_init.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]
spandsp.g726_encode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
spandsp.g726_decode.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

direction, source, target, order = sys.argv[1:]
foreign = order != sys.byteorder
state = spandsp.g726_init(None, 32000, LINEAR, PACKING_NONE)
with open(source, "rb") as file:
    data = file.read()
if direction == "encode":
    samples = array.array("h", data)
    if foreign:
        samples.byteswap()
    codes = ctypes.create_string_buffer(len(samples))
    count = spandsp.g726_encode(state, codes, samples.buffer_info()[0], len(samples))
    out = bytes(codes.raw[i] << 4 | codes.raw[i + 1] for i in range(0, count - 1, 2))
else:
    codes = bytes(code for byte in data for code in (byte >> 4, byte & 0x0F))
    samples = array.array("h", bytes(2 * len(codes)))
    count = spandsp.g726_decode(state, samples.buffer_info()[0], codes, len(codes))
    samples = samples[:count]
    if foreign:
        samples.byteswap()
    out = samples.tobytes()
with open(target, "wb") as file:
    file.write(out)
