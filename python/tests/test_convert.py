import io

import numpy as np
import pytest

import qv2
from conftest import pixels

Image = pytest.importorskip("PIL.Image")


def rgb_image(mode="RGB", size=(64, 48)):
    channels = len(mode)
    return Image.fromarray(pixels((size[1], size[0], channels), 8), mode)


def test_rgb_to_cmyk_equals_the_transform_and_embeds_the_destination(data):
    press = qv2.Profile(data / "test-cmyk-press.icc")
    image = rgb_image()
    converted = qv2.convert(image, to=press, intent="relative")
    assert converted.mode == "CMYK" and converted.size == image.size
    assert converted.info["icc_profile"] == press.data
    transform = qv2.Transform([qv2.Profile.builtin("srgb"), press], intent="relative")
    np.testing.assert_array_equal(np.asarray(converted), transform(np.asarray(image)))


def test_the_embedded_profile_is_the_source_unless_one_is_given(data):
    clay = qv2.Profile(data / "ClayRGB1998.icm")
    plain = rgb_image()
    tagged = plain.copy()
    tagged.info["icc_profile"] = clay.data
    to = data / "default_cmyk.icc"
    from_embedded = np.asarray(qv2.convert(tagged, to=to))
    np.testing.assert_array_equal(from_embedded, np.asarray(qv2.convert(plain, to=to,
                                                                        source=clay)))
    assert not np.array_equal(from_embedded, np.asarray(qv2.convert(plain, to=to)))
    overridden = qv2.convert(tagged, to=to, source=qv2.Profile.builtin("srgb"))
    np.testing.assert_array_equal(np.asarray(overridden), np.asarray(qv2.convert(plain, to=to)))


def test_a_written_file_carries_the_profile_and_converts_back(data, tmp_path):
    converted = qv2.convert(rgb_image(), to=data / "default_cmyk.icc")
    for name in ("out.tif", "out.jpg"):
        converted.save(tmp_path / name, icc_profile=converted.info["icc_profile"])
        reopened = Image.open(tmp_path / name)
        assert reopened.info["icc_profile"] == converted.info["icc_profile"]
        back = qv2.convert(reopened, to=qv2.Profile.builtin("srgb"))
        assert back.mode == "RGB"


def test_alpha_is_carried_over_to_rgb_and_other_modes_are_widened(data):
    rgba = rgb_image("RGBA")
    converted = qv2.convert(rgba, to=data / "ProPhoto.icm")
    assert converted.mode == "RGBA"
    np.testing.assert_array_equal(np.asarray(converted)[..., 3], np.asarray(rgba)[..., 3])
    assert qv2.convert(rgba, to=data / "default_cmyk.icc").mode == "CMYK"
    palette = rgb_image().convert("P")
    expected = qv2.convert(palette.convert("RGB"), to=data / "default_cmyk.icc")
    np.testing.assert_array_equal(np.asarray(qv2.convert(palette, to=data / "default_cmyk.icc")),
                                  np.asarray(expected))
    lab = qv2.convert(rgb_image(), to=qv2.Profile.builtin("lab"))
    assert lab.mode == "LAB"
    assert qv2.convert(lab, to=qv2.Profile.builtin("srgb")).mode == "RGB"


def test_images_the_converter_cannot_take(data):
    cmyk = Image.new("CMYK", (8, 8))
    with pytest.raises(qv2.InvalidArgumentError, match="needs source="):
        qv2.convert(cmyk, to=data / "sRGB.icm")
    with pytest.raises(qv2.InvalidArgumentError, match="colour space is RGB"):
        qv2.convert(cmyk, to=data / "sRGB.icm", source=data / "sRGB.icm")
    with pytest.raises(qv2.InvalidArgumentError, match="mode F"):
        qv2.convert(Image.new("F", (8, 8)), to=data / "sRGB.icm")
    with pytest.raises(qv2.InvalidArgumentError, match="PIL.Image"):
        qv2.convert(np.zeros((4, 4, 3), np.uint8), to=data / "sRGB.icm")
    damaged = rgb_image()
    damaged.info["icc_profile"] = b"not a profile" * 20
    with pytest.raises(qv2.DataError):
        qv2.convert(damaged, to=data / "sRGB.icm")
    with pytest.raises(qv2.InvalidArgumentError, match="no mode for XYZ"):
        qv2.convert(rgb_image(), to=qv2.Profile.builtin("xyz"))


def test_a_png_round_trip_keeps_the_profile_bytes(data):
    converted = qv2.convert(rgb_image(), to=data / "ClayRGB1998.icm")
    buffer = io.BytesIO()
    converted.save(buffer, format="PNG")
    buffer.seek(0)
    assert Image.open(buffer).info["icc_profile"] == (data / "ClayRGB1998.icm").read_bytes()


def test_info_is_carried_over_and_the_profile_replaced(data, tmp_path):
    image = rgb_image()
    exif = Image.Exif()
    exif[0x0112] = 6  # Orientation: rotated
    exif[0x013B] = "A. Photographer"  # Artist
    image.save(tmp_path / "in.jpg", exif=exif.tobytes(), dpi=(300, 300),
               icc_profile=(data / "ClayRGB1998.icm").read_bytes())
    source = Image.open(tmp_path / "in.jpg")
    press = qv2.Profile(data / "test-cmyk-press.icc")
    converted = qv2.convert(source, to=press)
    assert converted.info["exif"] == source.info["exif"]
    assert converted.info["dpi"] == source.info["dpi"]
    assert converted.info["icc_profile"] == press.data
    assert converted.getexif()[0x0112] == 6


def lab_image(lightness, a, b, size=(4, 4)):
    """A Pillow LAB image from L* in 0-255 and signed a*, b*, as its arrays hold them."""
    signed = np.array([lightness, a % 256, b % 256], np.uint8)
    return Image.fromarray(np.tile(signed, (size[1], size[0], 1)), "LAB")


def test_pillow_lab_images_have_signed_a_and_b(data):
    # Pillow's LAB arrays keep a* and b* as signed bytes: white is (255, 0, 0).
    srgb = qv2.Profile.builtin("srgb")
    rgb = np.asarray(qv2.convert(lab_image(255, 0, 0), to=srgb, intent="relative"))
    assert (rgb >= 253).all(), rgb[0, 0]
    lab = np.asarray(qv2.convert(Image.new("RGB", (4, 4), (255, 255, 255)),
                                 to=qv2.Profile.builtin("lab"), intent="relative"))
    assert abs(int(lab[0, 0, 0]) - 255) <= 1
    assert all(abs(int(v)) <= 1 for v in lab[0, 0, 1:].astype(np.int8)), lab[0, 0]
    there = qv2.convert(lab_image(128, 20, -20), to=data / "ProPhoto.icm", intent="relative")
    back = np.asarray(qv2.convert(there, to=qv2.Profile.builtin("lab"), intent="relative"))
    a, b = back[0, 0, 1:].astype(np.int8)
    assert abs(int(a) - 20) <= 2 and abs(int(b) + 20) <= 2, back[0, 0]


def test_grey_images_in_8_and_16_bits(data):
    press = qv2.Profile(data / "test-cmyk-press.icc")
    grey = pixels((24, 32), 8, seed=8)
    as_rgb = Image.fromarray(np.repeat(grey[..., np.newaxis], 3, axis=2), "RGB")
    expected = np.asarray(qv2.convert(as_rgb, to=press))
    np.testing.assert_array_equal(np.asarray(qv2.convert(Image.fromarray(grey, "L"), to=press)),
                                  expected)
    with_alpha = Image.fromarray(np.dstack([grey, grey[::-1]]), "LA")
    converted = qv2.convert(with_alpha, to=data / "ProPhoto.icm")
    assert converted.mode == "RGBA"
    np.testing.assert_array_equal(np.asarray(converted)[..., 3], grey[::-1])
    # 16-bit grey goes through a 16-bit transform, to 8-bit CMYK.
    wide = grey.astype(np.uint16) * 257 + 3
    sixteen = qv2.convert(Image.fromarray(wide, "I;16"), to=press)
    assert sixteen.mode == "CMYK"
    transform16 = qv2.Transform([qv2.Profile.builtin("srgb"), press], bits=16)
    rgb16 = np.repeat(wide[..., np.newaxis], 3, axis=2)
    np.testing.assert_array_equal(np.asarray(sixteen),
                                  transform16(rgb16, out=np.empty((24, 32, 4), np.uint8)))


def test_alpha_layouts_of_pillow_images(data):
    rgba = rgb_image("RGBA")
    prophoto = data / "ProPhoto.icm"
    rgbx = Image.fromarray(np.asarray(rgba), "RGBX")
    plain = qv2.convert(rgba.convert("RGB"), to=prophoto)
    assert qv2.convert(rgbx, to=prophoto).mode == "RGB"
    np.testing.assert_array_equal(np.asarray(qv2.convert(rgbx, to=prophoto)), np.asarray(plain))
    premultiplied = rgba.convert("RGBa")
    assert qv2.convert(premultiplied, to=prophoto).mode == "RGBa"


def test_grey_profiles_as_source_and_destination():
    from conftest import grey_profile

    grey = qv2.Profile(grey_profile(2.2))
    assert grey.colour_space == "GRAY"
    ramp = np.tile(np.arange(0, 256, 8, dtype=np.uint8), (4, 1))
    to_grey = qv2.convert(Image.fromarray(np.dstack([ramp] * 3), "RGB"), to=grey,
                          intent="relative")
    assert to_grey.mode == "L" and to_grey.info["icc_profile"] == grey.data
    back = qv2.convert(Image.fromarray(ramp, "L"), to=qv2.Profile.builtin("srgb"), source=grey,
                       intent="relative")
    assert back.mode == "RGB"
    rgb = np.asarray(back).astype(int)
    assert (np.abs(rgb[..., 0] - rgb[..., 1]) <= 1).all()  # neutral
    assert (np.diff(rgb[0, :, 1]) >= 0).all()  # in order
    assert qv2.Transform(["builtin:srgb", grey])(np.zeros((2, 5, 3), np.uint8)).shape == (2, 5, 1)
    same = np.asarray(qv2.convert(Image.fromarray(ramp, "L"), to=grey, source=grey))
    assert np.abs(same.astype(int) - ramp).max() <= 1
