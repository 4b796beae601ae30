"""libqv2 colour management for Python.

    import numpy as np, qv2
    to_press = qv2.Transform([qv2.Profile.builtin("srgb"), qv2.Profile("press.icc")],
                             intent="relative")
    cmyk = to_press(rgb)            # uint8 array (..., 3) in, (..., 4) out

    from PIL import Image
    qv2.convert(Image.open("photo.jpg"), to=qv2.Profile("press.icc")).save("photo.tif")

Profiles, transforms and their files, device links and hardware tables are the library's;
see help(qv2.Profile) and help(qv2.Transform). Errors are qv2.Error subclasses carrying the
library's code.
"""

from __future__ import annotations

from . import _core
from ._core import Profile, Transform, builtin_profiles, library_version
from .errors import (AccessError, ClosedError, DataError, Error, InvalidArgumentError,
                     NoTagError, NotFoundError, OutOfMemoryError, RouteError, TagNotFoundError,
                     TagTypeError, code_in_words)

__version__: str = _core.package_version

__all__ = [
    "Profile", "Transform", "convert", "builtin_profiles", "library_version", "code_in_words",
    "Error", "RouteError", "OutOfMemoryError", "NotFoundError", "AccessError", "DataError",
    "InvalidArgumentError", "ClosedError", "NoTagError", "TagNotFoundError", "TagTypeError",
    "__version__",
]

# Pillow modes the converter reads: the colour space of their colour channels, whether a last
# channel is alpha, and whether their samples are 16-bit ("I;16" is grey in 16 bits).
_MODES = {"RGB": ("RGB", False), "RGBA": ("RGB", True), "RGBa": ("RGB", True),
          "RGBX": ("RGB", False), "CMYK": ("CMYK", False), "LAB": ("Lab", False),
          "L": ("GRAY", False), "LA": ("GRAY", True), "I;16": ("GRAY", False)}
# Modes Pillow turns into one of those first, without colour management.
_WIDENED = {"1": "L", "P": "RGB", "PA": "RGBA", "La": "LA"}
# What of an image's info travels to the converted image: everything but the colour profile
# (replaced by the destination's) and what describes the old pixels' encoding.
_DROPPED_INFO = {"icc_profile", "transparency", "gamma", "chromaticity", "srgb"}


def _profile(source):
    return source if isinstance(source, Profile) else Profile(source)


def _lab_signed(pixels):
    # Pillow keeps a* and b* as signed bytes, the library's 8-bit Lab offsets them by 128; the
    # same exchange serves both ways.
    pixels = pixels.copy()
    pixels[..., 1:3] ^= 0x80
    return pixels


def convert(image, to, source=None, intent="perceptual", *, route="auto",
            precision="precise", bpc=False, threads=None):
    """Converts a Pillow image to the colour space of the profile `to`; returns a new image.

    The source profile is `source` when given, else the profile embedded in the image, else
    the built-in "srgb" for RGB and grey images (grey as the neutral axis of sRGB) and "lab"
    for LAB ones (a CMYK image needs one or the other); a grey profile ('GRAY') serves grey
    images. The destination profile is embedded in the result (``info["icc_profile"]``), which
    Pillow writes into PNG and TIFF files by itself; for JPEG pass
    ``icc_profile=result.info["icc_profile"]`` to save(). The rest of the image's ``info``
    (EXIF, resolution, XMP, ...) is carried over. Modes: RGB, RGBA, RGBa (premultiplied),
    RGBX, CMYK, LAB (Pillow's signed a* and b*), L, LA and I;16 (16-bit grey, converted with
    a 16-bit transform); 1, P, PA and La are widened first. Alpha is carried over when the
    output is RGB or grey and dropped for CMYK and Lab. A grey destination gives L (or I;16,
    LA). `precision` and `bpc` are those of qv2.Transform.
    """
    from PIL import Image  # only this function needs Pillow
    import numpy as np

    if not isinstance(image, Image.Image):
        raise InvalidArgumentError("convert takes a PIL.Image.Image")
    info = image.info
    embedded = info.get("icc_profile")
    mode = image.mode
    if mode not in _MODES:
        if mode not in _WIDENED:
            raise InvalidArgumentError(f"images of mode {mode} cannot be converted")
        image = image.convert(_WIDENED[mode])
        mode = image.mode
    space, alpha = _MODES[mode]
    wide = mode == "I;16"

    if source is not None:
        source_profile = _profile(source)
    elif embedded:
        source_profile = Profile(embedded)
    elif space in ("RGB", "GRAY"):
        source_profile = Profile.builtin("srgb")
    elif space == "Lab":
        source_profile = Profile.builtin("lab")
    else:
        raise InvalidArgumentError(f"a {mode} image without an embedded profile needs source=")
    takes = {"RGB", "GRAY"} if space == "GRAY" else {space}
    if source_profile.colour_space not in takes:
        origin = "given" if source is not None else "embedded"
        raise InvalidArgumentError(
            f"the {origin} profile's colour space is {source_profile.colour_space}, but the "
            f"image's samples are {space} (mode {image.mode})")
    destination = _profile(to)
    transform = Transform([source_profile, destination], intent=intent,
                          bits=16 if wide else 8, route=route, precision=precision, bpc=bpc)
    # A transform to a grey profile gives three equal channels; images get one.
    out_space = "GRAY" if destination.colour_space == "GRAY" else transform.output_colour_space
    if out_space not in ("RGB", "CMYK", "Lab", "GRAY"):
        raise InvalidArgumentError(f"Pillow has no mode for {out_space} images")

    pixels = np.asarray(image)
    if wide:
        pixels = pixels.astype(np.uint16)  # native order, whatever Pillow's array says
    colours, alpha_channel = pixels, None  # alpha_channel: alpha the transform does not carry
    if mode == "LA":
        colours, alpha_channel = pixels[..., 0], pixels[..., 1]
    elif mode == "RGBX":
        colours = pixels[..., :3]
    elif mode == "LAB":
        colours = _lab_signed(pixels)
    elif alpha and out_space == "GRAY":
        alpha_channel = pixels[..., 3]
    grey_out = out_space == "GRAY"
    # The transform carries alpha from RGBA to RGB itself; 8-bit results but for 16-bit grey to
    # grey.
    carried = alpha and mode != "LA" and out_space == "RGB"
    depth = np.uint16 if wide and grey_out else np.uint8
    leading = colours.shape[:2]
    if grey_out:
        shape = leading + ((1,) if colours.ndim == 3 else ())
    else:
        shape = leading + (transform.output_channels + carried,)
    result = transform(colours, out=np.empty(shape, depth), threads=threads,
                       premultiplied=mode == "RGBa")
    if grey_out and result.ndim == 3:
        result = result[..., 0]
    if alpha_channel is not None and out_space in ("RGB", "GRAY"):
        result = np.dstack([result, alpha_channel.astype(depth)])
    if out_space == "Lab":
        result = _lab_signed(result)
    stored = result.shape[2] if result.ndim == 3 else 1
    if out_space == "CMYK":
        out_mode = "CMYK"
    elif out_space == "Lab":
        out_mode = "LAB"
    elif out_space == "RGB":
        out_mode = "RGB" if stored == 3 else ("RGBa" if mode == "RGBa" else "RGBA")
    else:
        out_mode = ("I;16" if depth == np.uint16 else "L") if stored == 1 else "LA"
    converted = Image.fromarray(np.ascontiguousarray(result), out_mode)
    converted.info.update({key: value for key, value in info.items()
                           if key not in _DROPPED_INFO})
    converted.info["icc_profile"] = destination.data
    return converted
