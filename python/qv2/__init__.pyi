# Type hints of the qv2 package.
import os
from typing import Any, Literal, Sequence, Union

import numpy as np
import numpy.typing as npt

from . import errors as errors
from .errors import AccessError as AccessError
from .errors import ClosedError as ClosedError
from .errors import DataError as DataError
from .errors import Error as Error
from .errors import InvalidArgumentError as InvalidArgumentError
from .errors import NoTagError as NoTagError
from .errors import NotFoundError as NotFoundError
from .errors import OutOfMemoryError as OutOfMemoryError
from .errors import RouteError as RouteError
from .errors import TagNotFoundError as TagNotFoundError
from .errors import TagTypeError as TagTypeError
from .errors import code_in_words as code_in_words

PathLike = Union[str, os.PathLike[str]]
BytesLike = Union[bytes, bytearray, memoryview]
# A file name, "builtin:NAME", profile bytes or a PIL.ImageCms.ImageCmsProfile.
ProfileLike = Union["Profile", PathLike, BytesLike, Any]
IntentName = Literal["perceptual", "relative", "relative-colorimetric", "saturation", "absolute",
                     "absolute-colorimetric"]
Intent = Union[IntentName, int]
Samples = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16], npt.NDArray[np.float32]]
Precision = Literal["precise", "classic"]

__version__: str

class Profile:
    """An ICC profile (version 2 or 4) opened for use in transforms."""

    def __init__(self, source: Union[PathLike, BytesLike, Any]) -> None:
        """Opens a profile from a file name, "builtin:NAME", bytes or an ImageCmsProfile."""
    @staticmethod
    def builtin(which: Union[str, int]) -> Profile:
        """A built-in profile by name ("srgb", "lab", ...) or number (0x40001 to 0x40019)."""
    @property
    def name(self) -> str:
        """The file name, "builtin:NAME" or "<bytes>"."""
    @property
    def closed(self) -> bool: ...
    @property
    def device_class(self) -> str:
        """Device class signature: "mntr", "prtr", "scnr", "link", ..."""
    @property
    def colour_space(self) -> str:
        """Data colour space: "RGB", "CMYK", "Lab", "XYZ", ..."""
    @property
    def connection_space(self) -> str:
        """Profile connection space: "XYZ" or "Lab" (a device link's output space)."""
    @property
    def version(self) -> tuple[int, int, int]:
        """The header's version as (major, minor, bugfix)."""
    @property
    def description(self) -> str | None:
        """The text of the 'desc' tag, or None."""
    @property
    def copyright(self) -> str | None:
        """The text of the 'cprt' tag, or None."""
    @property
    def white_point(self) -> tuple[float, float, float] | None:
        """The 'wtpt' tag's (X, Y, Z), or None."""
    @property
    def directions(self) -> tuple[str, ...]:
        """"input", "output" (either or both), or ("link",) for a device link."""
    @property
    def support(self) -> dict[str, str]:
        """{"a2b0", "b2a0", "matrix"}: "present", "absent" or "wrong type"."""
    @property
    def usable(self) -> bool:
        """True when the library's validity check accepts the profile."""
    @property
    def verdict(self) -> str:
        """The validity check's verdict in words ("usable" when it passes)."""
    @property
    def data(self) -> bytes:
        """The profile's ICC bytes."""
    def close(self) -> None: ...
    def __enter__(self) -> Profile: ...
    def __exit__(self, *args: object) -> None: ...

class Transform:
    """A colour transform through a chain of profiles."""

    def __init__(self, profiles: Union[ProfileLike, Sequence[ProfileLike]],
                 intent: Union[Intent, Sequence[Intent]] = "perceptual",
                 bits: Literal[8, 16] = 8,
                 route: Literal["auto", "lut", "matrix"] = "auto",
                 precision: Precision = "precise", bpc: bool = False) -> None: ...
    @staticmethod
    def load(source: Union[PathLike, BytesLike]) -> Transform:
        """Loads a transform saved with save() or to_bytes()."""
    def __call__(self, array: npt.ArrayLike, out: Samples | None = None,
                 threads: int | None = None, premultiplied: bool = False) -> Samples:
        """Translates an array of shape (..., channels), (..., 4) with alpha, (..., 1) or (...)
        for grey; uint8, uint16 or float samples. See help(qv2.Transform.__call__)."""
    def save(self, path: PathLike) -> None:
        """Saves the transform as a transform file."""
    def to_bytes(self) -> bytes:
        """The transform file's bytes."""
    def device_link(self, path: PathLike, kind: Literal["mft2", "mft1"] = "mft2") -> None:
        """Writes the transform as an ICC device-link profile."""
    def hardware_table(self, path: PathLike | None = None) -> bytes | None:
        """Writes (or returns) the transform as a 3-in, 4-out 'HLUT' hardware table."""
    def close(self) -> None: ...
    def __enter__(self) -> Transform: ...
    def __exit__(self, *args: object) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def input_channels(self) -> int: ...
    @property
    def output_channels(self) -> int: ...
    @property
    def input_colour_space(self) -> str: ...
    @property
    def output_colour_space(self) -> str: ...
    @property
    def bits(self) -> int: ...
    @property
    def route(self) -> Literal["lut", "matrix", "unknown"]: ...
    @property
    def size(self) -> int: ...
    @property
    def chain(self) -> str: ...

def convert(image: Any, to: ProfileLike, source: ProfileLike | None = None,
            intent: Intent = "perceptual", *, route: Literal["auto", "lut", "matrix"] = "auto",
            precision: Precision = "precise", bpc: bool = False,
            threads: int | None = None) -> Any:
    """Converts a Pillow image to the profile `to`'s colour space, embedding that profile."""

def builtin_profiles() -> list[tuple[str, int, str]]:
    """The built-in profiles as (name, number, description)."""

def library_version() -> tuple[int, int, int, int]:
    """The library's version as (major, minor, revision, build)."""
