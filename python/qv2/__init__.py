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

# Pillow modes the converter reads directly: the mode, the colour space its samples are in and
# the number of colour channels (any further channel is alpha, carried over unchanged).
_MODES = {"RGB": ("RGB", 3), "RGBA": ("RGB", 3), "RGBX": ("RGB", 3), "CMYK": ("CMYK", 4),
          "LAB": ("Lab", 3)}
# Modes Pillow turns into one of those first, without colour management.
_WIDENED = {"1": "RGB", "L": "RGB", "P": "RGB", "LA": "RGBA", "PA": "RGBA", "La": "RGBA",
            "RGBa": "RGBA"}
# The Pillow mode for an output colour space.
_OUTPUT_MODES = {"RGB": "RGB", "CMYK": "CMYK", "Lab": "LAB"}
# What of an image's info travels to the converted image: everything but the colour profile
# (replaced by the destination's) and what describes the old pixels' encoding.
_DROPPED_INFO = {"icc_profile", "transparency", "gamma", "chromaticity", "srgb"}


def _profile(source):
    return source if isinstance(source, Profile) else Profile(source)


def _lab_from_pillow(pixels):
    # Pillow keeps a* and b* as signed bytes, the library's 8-bit Lab offsets them by 128.
    pixels = pixels.copy()
    pixels[..., 1:3] ^= 0x80
    return pixels


def convert(image, to, source=None, intent="perceptual", *, route="auto",
            precision="precise", bpc=False, threads=None):
    """Converts a Pillow image to the colour space of the profile `to`; returns a new image.

    The source profile is `source` when given, else the profile embedded in the image, else
    the built-in "srgb" for RGB images and "lab" for LAB ones (a CMYK image needs one or the
    other). The destination profile is embedded in the result (``info["icc_profile"]``), which
    Pillow writes into PNG and TIFF files by itself; for JPEG pass
    ``icc_profile=result.info["icc_profile"]`` to save(). The rest of the image's ``info``
    (EXIF, resolution, XMP, ...) is carried over. RGB, RGBA, RGBX, CMYK and LAB images are read
    as they are (LAB with Pillow's signed a* and b*); palette and grey images are expanded to
    RGB first. Alpha is carried over when the output is RGB and dropped otherwise. Pixels are
    8-bit, as in Pillow's colour images. `precision` and `bpc` are those of qv2.Transform.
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
    space, channels = _MODES[mode]

    if source is not None:
        source_profile = _profile(source)
    elif embedded:
        source_profile = Profile(embedded)
    elif space == "RGB":
        source_profile = Profile.builtin("srgb")
    elif space == "Lab":
        source_profile = Profile.builtin("lab")
    else:
        raise InvalidArgumentError(f"a {mode} image without an embedded profile needs source=")
    if source_profile.colour_space != space:
        origin = "given" if source is not None else "embedded"
        raise InvalidArgumentError(
            f"the {origin} profile's colour space is {source_profile.colour_space}, but the "
            f"image's samples are {space} (mode {image.mode})")
    destination = _profile(to)
    transform = Transform([source_profile, destination], intent=intent, bits=8, route=route,
                          precision=precision, bpc=bpc)
    out_mode = _OUTPUT_MODES.get(transform.output_colour_space)
    if out_mode is None:
        raise InvalidArgumentError(
            f"Pillow has no mode for {transform.output_colour_space} images")

    pixels = np.asarray(image)
    if pixels.ndim == 2:
        pixels = pixels[:, :, np.newaxis]
    colours = pixels[:, :, :channels]
    if mode == "LAB":
        colours = _lab_from_pillow(colours)
    result = transform(colours, threads=threads)
    if out_mode == "LAB":
        result = _lab_from_pillow(result)
    if out_mode == "RGB" and pixels.shape[2] > channels and mode == "RGBA":
        result = np.concatenate([result, pixels[:, :, channels:]], axis=2)
        out_mode = "RGBA"
    converted = Image.fromarray(np.ascontiguousarray(result), out_mode)
    converted.info.update({key: value for key, value in info.items()
                           if key not in _DROPPED_INFO})
    converted.info["icc_profile"] = destination.data
    return converted
