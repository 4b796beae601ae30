import importlib.metadata
import pathlib
import pickle

import pytest

import qv2

# file, class, data space, connection space, version, directions, usable
PROFILES = [
    ("sRGB.icm", "mntr", "RGB", "XYZ", (2, 2, 0), ("input", "output"), True),
    ("default_cmyk.icc", "prtr", "CMYK", "Lab", (2, 1, 0), ("input", "output"), True),
    ("test-rgb-lut.icc", "mntr", "RGB", "Lab", (2, 2, 0), ("input", "output"), True),
    ("lab.icc", "spac", "Lab", "Lab", (2, 1, 0), ("input", "output"), False),
]


@pytest.mark.parametrize("name, cls, space, pcs, version, directions, usable", PROFILES)
def test_header_and_support(data, name, cls, space, pcs, version, directions, usable):
    profile = qv2.Profile(data / name)
    header = (profile.device_class, profile.colour_space, profile.connection_space)
    assert header == (cls, space, pcs)
    assert profile.version == version
    assert profile.directions == directions
    assert profile.usable is usable
    assert (profile.verdict == "usable") is usable
    assert profile.data == (data / name).read_bytes()
    assert profile.name == str(data / name)


def test_descriptions_and_support_of_a_matrix_profile(data):
    srgb = qv2.Profile(data / "sRGB.icm")
    assert srgb.description.startswith("sRGB IEC61966-2.1")
    assert srgb.support == {"a2b0": "absent", "b2a0": "absent", "matrix": "present"}
    assert qv2.Profile(data / "lab.icc").verdict == "unsupported device class"


def test_bytes_paths_and_memoryviews_open_the_same_profile(data):
    raw = (data / "default_cmyk.icc").read_bytes()
    for source in (raw, bytearray(raw), memoryview(raw), str(data / "default_cmyk.icc"),
                   pathlib.Path(data / "default_cmyk.icc")):
        profile = qv2.Profile(source)
        assert profile.data == raw
        assert profile.description == "Artifex CMYK SWOP Profile"


def test_every_builtin_profile_by_name_and_number():
    table = qv2.builtin_profiles()
    assert len(table) == 25
    assert len({name for name, _, _ in table}) == 25
    assert sorted(number for _, number, _ in table) == list(range(0x40001, 0x4001A))
    for name, number, _ in table:
        by_name, by_number = qv2.Profile.builtin(name), qv2.Profile.builtin(number)
        assert by_name.name == by_number.name == f"builtin:{name}"
        assert by_name.device_class == "mntr"
        assert by_name.usable and by_name.directions == ("input", "output")
    assert qv2.Profile.builtin("lab").colour_space == "Lab"
    assert qv2.Profile.builtin("XYZ").connection_space == "XYZ"
    assert qv2.Profile.builtin("builtin:srgb").name == "builtin:srgb"
    assert qv2.Profile.builtin("0x40008").name == "builtin:srgb"
    # The form the tool takes, wherever a profile is taken.
    assert qv2.Profile("builtin:srgb").data == qv2.Profile.builtin("srgb").data
    assert qv2.Transform(["builtin:srgb", "builtin:prophoto"]).output_channels == 3


def test_the_builtin_names_are_the_librarys(capi):
    names = [name for name, _, _ in qv2.builtin_profiles()]
    assert names == [capi.lib.QV2GetStandardProfileName(n).decode()
                     for n in range(0x40001, 0x4001A)]


@pytest.mark.parametrize("name, description, copyright", [
    ("colord-sRGB.icc", "sRGB", "This profile is free of known copyright restrictions"),
    ("test-rgb-lut-v4.icc", "Test RGB printer", "Copyright, the creator of this profile"),
    ("default_cmyk.icc", "Artifex CMYK SWOP Profile", None),
])
def test_texts_of_version_2_and_4_profiles(data, name, description, copyright):
    profile = qv2.Profile(data / name)
    assert profile.description == description  # 'mluc' texts are big-endian UTF-16
    if copyright is not None:
        assert profile.copyright == copyright
    assert len(profile.white_point) == 3 and 0.5 < profile.white_point[1] <= 1.0


def test_pillow_profiles_are_accepted(data):
    ImageCms = pytest.importorskip("PIL.ImageCms")
    pillow = ImageCms.ImageCmsProfile(str(data / "sRGB.icm"))
    profile = qv2.Profile(pillow)
    assert profile.data == pillow.tobytes()
    assert qv2.Transform([pillow, data / "ProPhoto.icm"]).input_colour_space == "RGB"


def test_a_builtin_profiles_bytes_open_as_an_equal_profile():
    srgb = qv2.Profile.builtin("srgb")
    again = qv2.Profile(srgb.data)
    assert again.data == srgb.data
    assert (again.colour_space, again.support) == (srgb.colour_space, srgb.support)


@pytest.mark.parametrize("source, error, code", [
    ("/nonexistent/profile.icc", qv2.NotFoundError, 3),
    (b"", qv2.InvalidArgumentError, 11),
    (b"x" * 200, qv2.DataError, 5),
])
def test_bad_sources_raise_with_the_library_code(source, error, code):
    with pytest.raises(error) as raised:
        qv2.Profile(source)
    assert raised.value.code == code
    assert f"(code {code})" in str(raised.value)


def test_unreadable_short_and_wrongly_typed_sources(tmp_path):
    short = tmp_path / "short.icc"
    short.write_bytes(b"acsp")
    with pytest.raises(qv2.DataError):
        qv2.Profile(short)
    with pytest.raises(qv2.AccessError):
        qv2.Profile(tmp_path)  # a folder
    with pytest.raises(TypeError):
        qv2.Profile(42)
    with pytest.raises(qv2.InvalidArgumentError):
        qv2.Profile("bad\0name")


@pytest.mark.parametrize("which", ["nosuch", 0x40000, 0x4001A, 3])
def test_unknown_builtin_profiles(which):
    with pytest.raises(qv2.InvalidArgumentError, match="built-in profile"):
        qv2.Profile.builtin(which)


def test_a_closed_profile_refuses_every_use(data):
    profile = qv2.Profile(data / "sRGB.icm")
    transform = qv2.Transform([profile, profile])
    profile.close()
    profile.close()
    assert profile.closed
    for use in (lambda: profile.colour_space, lambda: profile.data, lambda: profile.directions,
                lambda: qv2.Transform([profile, profile]), lambda: pickle.dumps(profile)):
        with pytest.raises(qv2.ClosedError, match="profile is closed"):
            use()
    assert "closed" in repr(profile)
    assert transform.output_channels == 3  # the transform does not depend on the profile
    with qv2.Profile.builtin("srgb") as scoped:
        assert not scoped.closed
    assert scoped.closed


def test_profiles_pickle_as_their_bytes(data):
    for profile in (qv2.Profile(data / "test-cmyk-press.icc"), qv2.Profile.builtin("prophoto")):
        copy = pickle.loads(pickle.dumps(profile))
        assert copy.data == profile.data
        assert copy.name == profile.name


def test_the_namespace_version_and_the_librarys_words(capi):
    assert not {"Any", "Union", "os"} & set(dir(qv2))
    assert set(qv2.__all__) <= set(dir(qv2))
    assert qv2.__version__ == ".".join(map(str, qv2.library_version()[:3]))
    try:  # installed by pip (scripts/install-python.sh), not imported from a build tree
        installed = importlib.metadata.version("qv2")
    except importlib.metadata.PackageNotFoundError:
        installed = None
    if installed is not None and pathlib.Path(qv2.__file__).parent.parent.joinpath(
            f"qv2-{installed}.dist-info").exists():
        assert installed == qv2.__version__
    for code in (0, 1, 3, 4, 5, 11, 12, 101, 102, 77):
        assert qv2.code_in_words(code) == f"{capi.lib.QV2GetErrorText(code).decode()} (code {code})"
