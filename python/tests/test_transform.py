import concurrent.futures
import pickle
import time

import numpy as np
import pytest

import qv2
from conftest import pixels

SRGB, PROPHOTO, LAB = 0x40008, 0x4000F, 0x4000C

# chain (file names in tests/data or built-in numbers), intents, bits, route
CHAINS = [
    (["sRGB.icm", "default_cmyk.icc"], [0], 8, "auto"),
    (["sRGB.icm", "default_cmyk.icc"], [1], 16, "auto"),
    ([SRGB, "test-cmyk-press.icc"], [0], 8, "lut"),
    (["test-cmyk-press.icc", "sRGB.icm"], [1], 16, "lut"),
    ([SRGB, PROPHOTO], [0], 8, "matrix"),
    (["ClayRGB1998.icm", "ProPhoto.icm"], [3], 16, "matrix"),
    (["ClayRGB1998.icm", "ProPhoto.icm"], [0], 8, "auto"),
    (["test-rgb-lut.icc", "test-cmyk-press.icc"], [2], 16, "auto"),
    (["sRGB.icm", "test-cmyk-press.icc", "sRGB.icm"], [0, 1, 1], 8, "auto"),
    ([SRGB, LAB], [1], 16, "auto"),
]


def open_chain(data, chain):
    return [qv2.Profile.builtin(item) if isinstance(item, int) else qv2.Profile(data / item)
            for item in chain]


@pytest.mark.parametrize("chain, intents, bits, route", CHAINS)
def test_results_equal_the_c_interface_bit_for_bit(data, capi, chain, intents, bits, route):
    transform = qv2.Transform(open_chain(data, chain), intent=intents, bits=bits, route=route)
    samples = pixels((5000, transform.input_channels), bits, seed=len(chain) + bits)
    files = [item if isinstance(item, int) else data / item for item in chain]
    expected = capi.translate(files, intents, bits, route, samples)
    np.testing.assert_array_equal(transform(samples), expected)
    np.testing.assert_array_equal(transform(samples, threads=7), expected)


@pytest.mark.parametrize("precision, bpc",
                         [("classic", False), ("classic", True), ("precise", True)])
def test_precision_and_bpc_reach_the_build_mode(data, capi, precision, bpc):
    chain = ["sRGB.icm", "test-cmyk-press.icc"]
    transform = qv2.Transform([data / name for name in chain], intent="relative", bits=16,
                              precision=precision, bpc=bpc)
    samples = pixels((3000, 3), 16, seed=9)
    expected = capi.translate([data / name for name in chain], [1], 16, "auto", samples,
                              precision=precision, bpc=bpc)
    np.testing.assert_array_equal(transform(samples), expected)


def test_properties_of_built_transforms(data):
    cmyk = qv2.Transform([qv2.Profile.builtin("srgb"), data / "default_cmyk.icc"])
    assert (cmyk.input_channels, cmyk.output_channels) == (3, 4)
    assert (cmyk.input_colour_space, cmyk.output_colour_space) == ("RGB", "CMYK")
    assert (cmyk.bits, cmyk.route) == (8, "lut")
    assert cmyk.size == len(cmyk.to_bytes())
    matrix = qv2.Transform([data / "sRGB.icm", data / "ProPhoto.icm"], bits=16)
    assert (matrix.bits, matrix.route) == (16, "matrix")
    assert qv2.Transform([data / "sRGB.icm"] * 2, route="lut").route == "lut"


@pytest.fixture(scope="module")
def to_cmyk(data):
    return qv2.Transform([qv2.Profile.builtin("srgb"), qv2.Profile(data / "default_cmyk.icc")])


@pytest.fixture(scope="module")
def to_cmyk16(data):
    return qv2.Transform([qv2.Profile.builtin("srgb"), qv2.Profile(data / "default_cmyk.icc")],
                         bits=16)


def test_any_strides_and_byte_order_give_the_contiguous_result(to_cmyk, to_cmyk16):
    image = pixels((40, 60, 3), 8)
    expected = to_cmyk(image)
    views = [
        (image[::-1], expected[::-1]),
        (image[:, ::3], expected[:, ::3]),
        (np.asfortranarray(image), expected),
        (image.transpose(1, 0, 2), expected.transpose(1, 0, 2)),
    ]
    for view, want in views:
        assert not view.flags.c_contiguous
        np.testing.assert_array_equal(to_cmyk(view), want)
    wide = pixels((50, 3), 16)
    np.testing.assert_array_equal(to_cmyk16(wide.astype(">u2")), to_cmyk16(wide))
    swapped = np.zeros((50, 4), ">u2")
    assert to_cmyk16(wide, out=swapped) is swapped
    np.testing.assert_array_equal(swapped, to_cmyk16(wide))


def test_shapes_keep_their_leading_axes(to_cmyk):
    flat = pixels((24, 3), 8)
    expected = to_cmyk(flat)
    assert to_cmyk(flat[0]).shape == (4,)
    np.testing.assert_array_equal(to_cmyk(flat[0]), expected[0])
    np.testing.assert_array_equal(to_cmyk(flat.reshape(2, 3, 4, 3)), expected.reshape(2, 3, 4, 4))
    assert to_cmyk(np.zeros((0, 5, 3), np.uint8)).shape == (0, 5, 4)


def test_out_arrays(data, to_cmyk):
    image = pixels((30, 20, 3), 8)
    expected = to_cmyk(image)
    out = np.zeros((30, 20, 4), np.uint8)
    assert to_cmyk(image, out=out) is out
    np.testing.assert_array_equal(out, expected)
    strided = np.zeros((30, 40, 4), np.uint8)[:, ::2]
    assert to_cmyk(image, out=strided) is strided
    np.testing.assert_array_equal(strided, expected)

    rgb = qv2.Transform([qv2.Profile.builtin("srgb"), qv2.Profile(data / "ProPhoto.icm")])
    want = rgb(image)
    in_place = image.copy()
    assert rgb(in_place, out=in_place) is in_place
    np.testing.assert_array_equal(in_place, want)
    # An output that overlaps the input one pixel further on must not read converted pixels.
    buffer = np.concatenate([image.reshape(-1, 3), np.zeros((1, 3), np.uint8)])
    shifted = rgb(buffer[:-1], out=buffer[1:])
    np.testing.assert_array_equal(shifted, want.reshape(-1, 3))


@pytest.mark.parametrize("call, message", [
    (lambda t: t(np.zeros((10, 3), np.int8)), "uint8, uint16 or float"),
    (lambda t: t(np.uint8(3)), "last axis must hold 3 channels"),
    (lambda t: t(pixels((10, 3), 8), out=np.zeros((10, 3), np.uint8)), "out must have shape"),
    (lambda t: t(pixels((10, 3), 8), out=np.zeros((10, 4), np.int32)), "out must hold uint8"),
    (lambda t: t(pixels((10, 3), 8), out=np.broadcast_to(np.zeros(4, np.uint8), (10, 4))),
     "read-only"),
    (lambda t: t([[1, 2, 3]]), "uint8, uint16 or float"),
    (lambda t: t(pixels((10, 3), 8), threads=0), "threads is from 1 to 1024"),
    (lambda t: t(pixels((10, 3), 8), threads=2**70), "threads is from 1 to 1024"),
    (lambda t: t(pixels((10, 3), 8), threads=1.5), "threads is an int"),
])
def test_bad_arrays_raise_invalid_argument(to_cmyk, call, message):
    with pytest.raises(qv2.InvalidArgumentError, match=message) as raised:
        call(to_cmyk)
    assert raised.value.code == 11


@pytest.mark.parametrize("arguments, message", [
    (dict(profiles=[]), "at least one profile"),
    (dict(bits=12), "bits is 8 or 16"),
    (dict(route="fast"), "route is"),
    (dict(intent="vivid"), "unknown rendering intent"),
    (dict(intent=["perceptual"] * 3), "3 intents for 2 profiles"),
    (dict(intent=7), "unknown rendering intent"),
    (dict(intent=2**70), "unknown rendering intent"),
    (dict(intent=[0, 2**64]), "unknown rendering intent"),
    (dict(intent=True), "unknown rendering intent"),
    (dict(bits=2**70), "bits is 8 or 16"),
    (dict(bits="8"), "bits is 8 or 16"),
    (dict(precision="exact"), "precision is"),
])
def test_bad_transform_arguments(data, arguments, message):
    settings = dict(profiles=[data / "sRGB.icm", data / "default_cmyk.icc"])
    settings.update(arguments)
    with pytest.raises(qv2.InvalidArgumentError, match=message):
        qv2.Transform(**settings)


def test_library_refusals_carry_its_code(data):
    with pytest.raises(qv2.RouteError, match="not possible") as raised:
        qv2.Transform([data / "sRGB.icm", data / "default_cmyk.icc"], route="matrix")
    assert raised.value.code == 0
    with pytest.raises(TypeError):
        qv2.Transform(5)
    with pytest.raises(TypeError):
        qv2.Transform([data / "sRGB.icm"], threads=2)


def test_a_closed_transform_refuses_every_use(data, tmp_path):
    transform = qv2.Transform([data / "sRGB.icm", data / "default_cmyk.icc"])
    with transform:
        pass
    transform.close()
    for use in (lambda: transform(pixels((4, 3), 8)), lambda: transform.save(tmp_path / "t"),
                lambda: transform.to_bytes(), lambda: transform.device_link(tmp_path / "l"),
                lambda: transform.hardware_table(), lambda: transform.input_channels,
                lambda: pickle.dumps(transform)):
        with pytest.raises(qv2.ClosedError, match="transform is closed"):
            use()
    assert transform.closed and "closed" in repr(transform)


def test_an_object_of_unknown_kind_loads_but_cannot_translate(to_cmyk):
    image = bytearray(to_cmyk.to_bytes())
    image[0:4] = b"zz08"
    stale = qv2.Transform.load(bytes(image))
    assert (stale.bits, stale.route, stale.input_channels) == (0, "unknown", 3)
    with pytest.raises(qv2.InvalidArgumentError, match="unknown kind"):
        stale(pixels((4, 3), 8))


def test_one_transform_through_a_thread_pool_gives_identical_results(to_cmyk, to_cmyk16):
    for transform, bits in ((to_cmyk, 8), (to_cmyk16, 16)):
        batches = [pixels((20000, 3), bits, seed=s) for s in range(16)]
        serial = [transform(batch, threads=1) for batch in batches]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            parallel = list(pool.map(lambda b: transform(b, threads=2), batches))
        for one, other in zip(serial, parallel):
            np.testing.assert_array_equal(one, other)


def test_closing_while_other_threads_translate_lets_them_finish(data):
    transform = qv2.Transform([data / "sRGB.icm", data / "default_cmyk.icc"])
    image = pixels((400, 1000, 3), 8)
    expected = transform(image)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        running = [pool.submit(transform, image, threads=2) for _ in range(8)]
        time.sleep(0.05)  # the first ones are under way
        transform.close()
        finished = 0
        for future in running:
            try:
                np.testing.assert_array_equal(future.result(), expected)
                finished += 1
            except qv2.ClosedError:
                pass  # started after the close
    assert finished >= 1


def test_thread_counts_do_not_change_results(to_cmyk):
    image = pixels((1001, 517, 3), 8)
    expected = to_cmyk(image, threads=1)
    for threads in (None, 2, 3, 16):
        np.testing.assert_array_equal(to_cmyk(image, threads=threads), expected)


def test_save_load_and_bytes_round_trip(to_cmyk16, tmp_path):
    path = tmp_path / "srgb-to-cmyk.qv2"
    to_cmyk16.save(path)
    assert path.read_bytes() == to_cmyk16.to_bytes()
    image = pixels((300, 3), 16)
    for loaded in (qv2.Transform.load(path), qv2.Transform.load(str(path)),
                   qv2.Transform.load(path.read_bytes()), pickle.loads(pickle.dumps(to_cmyk16))):
        assert (loaded.bits, loaded.route, loaded.output_channels) == (16, "lut", 4)
        np.testing.assert_array_equal(loaded(image), to_cmyk16(image))
    assert [p.name for p in tmp_path.iterdir()] == ["srgb-to-cmyk.qv2"]  # no temporary left


@pytest.mark.parametrize("damage, error", [
    (lambda b: b[:39], qv2.DataError),
    (lambda b: b[:-1], qv2.DataError),
    (lambda b: b[:4] + (1 << 31).to_bytes(4, "big") + b[8:], qv2.DataError),
    (lambda b: b[:16] + b"\x09" + b[17:], qv2.Error),
])
def test_damaged_transform_bytes_are_refused(to_cmyk, damage, error):
    with pytest.raises(error):
        qv2.Transform.load(damage(to_cmyk.to_bytes()))


def test_loading_missing_or_wrong_files(tmp_path):
    with pytest.raises(qv2.NotFoundError) as raised:
        qv2.Transform.load(tmp_path / "missing.qv2")
    assert raised.value.code == 3
    (tmp_path / "junk.qv2").write_bytes(b"wl08" + (4194305).to_bytes(4, "big") + bytes(100))
    with pytest.raises(qv2.DataError):
        qv2.Transform.load(tmp_path / "junk.qv2")
    with pytest.raises(TypeError):
        qv2.Transform.load(3.5)


def test_device_links_open_as_profiles_and_translate_alike(data, tmp_path):
    transform = qv2.Transform([data / "sRGB.icm", data / "test-cmyk-press.icc"], bits=16)
    path = tmp_path / "link.icc"
    transform.device_link(path)
    link = qv2.Profile(path)
    assert (link.device_class, link.colour_space, link.connection_space) == ("link", "RGB",
                                                                             "CMYK")
    assert link.directions == ("link",)
    relinked = qv2.Transform([link], bits=16)
    image = pixels((2000, 3), 16)
    difference = np.abs(relinked(image).astype(int) - transform(image).astype(int))
    assert difference.max() <= 64  # the link's 4096-entry tables sample the 65536-entry ones
    small = qv2.Transform([data / "sRGB.icm", data / "test-cmyk-press.icc"])
    small.device_link(tmp_path / "link1.icc", kind="mft1")
    assert qv2.Profile(tmp_path / "link1.icc").device_class == "link"
    with pytest.raises(qv2.InvalidArgumentError, match="8-bit"):
        transform.device_link(tmp_path / "x.icc", kind="mft1")
    with pytest.raises(qv2.InvalidArgumentError, match="kind is"):
        small.device_link(tmp_path / "x.icc", kind="mft3")
    with pytest.raises(qv2.Error) as raised:
        small.device_link(tmp_path / "no" / "such" / "folder.icc")
    assert raised.value.code in (3, 4)


def test_hardware_tables(data, tmp_path, to_cmyk):
    table = to_cmyk.hardware_table()
    assert len(table) == 21492
    assert table[:12] == b"HLUT\x00\x00\x53\xf4\x03\x04\x11\x00"
    to_cmyk.hardware_table(tmp_path / "press.hlut")
    assert (tmp_path / "press.hlut").read_bytes() == table
    # An RGB-to-RGB matrix transform gains a zero fourth output; the transform is unchanged.
    rgb = qv2.Transform([data / "sRGB.icm", data / "ProPhoto.icm"])
    assert len(rgb.hardware_table()) == 21492
    assert (rgb.route, rgb.output_channels) == ("matrix", 3)
    with pytest.raises(qv2.InvalidArgumentError, match="8-bit"):
        qv2.Transform([data / "sRGB.icm", data / "default_cmyk.icc"], bits=16).hardware_table()
    with pytest.raises(qv2.InvalidArgumentError, match="3 inputs"):
        qv2.Transform([data / "default_cmyk.icc", data / "sRGB.icm"]).hardware_table()


def test_depths_floats_and_byte_orders_meet_in_one_transform(to_cmyk, to_cmyk16):
    wide = pixels((40, 30, 3), 16, seed=3)
    expected = to_cmyk16(wide)
    # Floats 0 to 1 go through the 16-bit kernels: the same as the 16-bit samples they round to.
    floats = wide.astype(np.float32) / 65535
    np.testing.assert_allclose(to_cmyk16(floats) * 65535, expected, atol=0.51)
    assert to_cmyk16(floats).dtype == np.float32
    np.testing.assert_array_equal(to_cmyk16(floats.astype(np.float64)), to_cmyk16(floats))
    # An 8-bit transform takes 16-bit samples (its 8-bit kernel on rounded values) and the
    # output's dtype chooses the output's depth.
    narrow = ((wide.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    np.testing.assert_array_equal(to_cmyk(wide, out=np.empty((40, 30, 4), np.uint8)),
                                  to_cmyk(narrow))
    sixteen = to_cmyk(narrow, out=np.empty((40, 30, 4), np.uint16))
    np.testing.assert_array_equal(sixteen, to_cmyk(narrow).astype(np.uint16) * 257)


def test_alpha_is_carried_and_premultiplied_pixels_divided(data):
    rgb = qv2.Transform([qv2.Profile.builtin("srgb"), qv2.Profile(data / "ProPhoto.icm")])
    rgba = pixels((50, 4), 8, seed=4)
    out = rgb(rgba)
    assert out.shape == (50, 4)
    np.testing.assert_array_equal(out[:, 3], rgba[:, 3])
    np.testing.assert_array_equal(out[:, :3], rgb(np.ascontiguousarray(rgba[:, :3])))
    to_cmyk = qv2.Transform([qv2.Profile.builtin("srgb"), data / "default_cmyk.icc"])
    assert to_cmyk(rgba).shape == (50, 4)  # CMYK has no alpha: dropped
    np.testing.assert_array_equal(to_cmyk(rgba), to_cmyk(np.ascontiguousarray(rgba[:, :3])))
    opaque = rgba.copy()
    opaque[:, 3] = 255
    np.testing.assert_array_equal(rgb(opaque, premultiplied=True), rgb(opaque))
    clear = rgba.copy()
    clear[:, 3] = 0
    assert not rgb(clear, premultiplied=True)[:, :3].any()  # alpha 0 gives 0 everywhere


def test_grey_arrays_are_three_equal_channels(data, to_cmyk):
    from_cmyk = qv2.Transform([data / "default_cmyk.icc", qv2.Profile.builtin("srgb")])
    with pytest.raises(qv2.InvalidArgumentError, match="must hold 4 channels"):
        from_cmyk(pixels((10, 3), 8))  # no grey for a CMYK input
    grey = pixels((20, 30), 8, seed=5)
    expected = to_cmyk(np.repeat(grey[..., np.newaxis], 3, axis=2))
    np.testing.assert_array_equal(to_cmyk(grey), expected)
    np.testing.assert_array_equal(to_cmyk(grey[..., np.newaxis]), expected)
    assert to_cmyk(grey[..., np.newaxis]).shape == (20, 30, 4)


def test_rows_in_place_in_any_order(to_cmyk):
    image = pixels((33, 17, 3), 8, seed=6)
    expected = to_cmyk(image)
    np.testing.assert_array_equal(to_cmyk(image[::-1]), expected[::-1])  # bottom-up rows
    padded = np.zeros((33, 20, 3), np.uint8)
    padded[:, :17] = image
    np.testing.assert_array_equal(to_cmyk(padded[:, :17]), expected)  # rows longer than the image
    many = pixels((200001, 3), 8, seed=7)  # rows of a list of pixels, and what is left over
    np.testing.assert_array_equal(to_cmyk(many)[-5:], to_cmyk(many[-5:]))
