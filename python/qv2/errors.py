"""The exceptions of the qv2 package: one class per code of the library.

Every exception is a qv2.Error and carries the library's code in ``code`` (0 when the library
refused without a code, as for a forced matrix-shaper route the profiles do not allow). The
message names what failed and gives the code in words, as the qv2 command-line tool does:
``cannot open the profile x.icc: bad file data (code 5)``.
"""

from __future__ import annotations


class Error(Exception):
    """A failure reported by libqv2, or an argument the package refused before calling it."""

    code: int = -1

    def __init__(self, message: str, code: int | None = None) -> None:
        super().__init__(message)
        if code is not None:
            self.code = code

    @property
    def message(self) -> str:
        return str(self.args[0]) if self.args else ""


class RouteError(Error):
    """The chain cannot be built as asked (a forced route the profiles do not allow)."""

    code = 0


class OutOfMemoryError(Error, MemoryError):
    """The library ran out of memory (code 1)."""

    code = 1


class NotFoundError(Error):
    """A named file does not exist (code 3)."""

    code = 3


class AccessError(Error):
    """A file exists but cannot be read or written (code 4)."""

    code = 4


class DataError(Error):
    """A file or block of bytes is not what it should be: short, damaged, not a profile (code 5)."""

    code = 5


class InvalidArgumentError(Error, ValueError, TypeError):
    """An argument is invalid or the combination is not supported (code 11)."""

    code = 11


class ClosedError(InvalidArgumentError):
    """A closed profile or transform was used."""


class NoTagError(Error):
    """The profile lacks the tags the operation needs (code 12)."""

    code = 12


class TagNotFoundError(Error):
    """A tag looked up by its signature is not in the profile (code 101)."""

    code = 101


class TagTypeError(Error):
    """A tag is present but of another element type (code 102)."""

    code = 102


_BY_CODE = {cls.code: cls for cls in (RouteError, OutOfMemoryError, NotFoundError, AccessError,
                                      DataError, InvalidArgumentError, NoTagError,
                                      TagNotFoundError, TagTypeError)}


def code_in_words(code: int) -> str:
    """The library's code in words, e.g. ``bad file data (code 5)``: the library's own words,
    the same as the command-line tool's."""
    from ._core import error_text

    words = error_text(code) if 0 <= code < 2**32 else "unknown error"
    return f"{words} (code {code})"


def _from_library(code: int, what: str) -> Error:
    # Called by the compiled module after a failed library call.
    cls = _BY_CODE.get(code, Error)
    if code == 0:
        return cls(f"{what}: not possible with these profiles and options", code)
    return cls(f"{what}: {code_in_words(code)}", code)


def _from_message(code: int, message: str) -> Error:
    return _BY_CODE.get(code, Error)(message, code)


def _closed(_code: object, message: str) -> Error:
    return ClosedError(message)
