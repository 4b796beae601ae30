"""The Dask example, run as a user runs it: a 2-worker local cluster writes the same files as a
serial run, reports the images it could not convert and leaves no temporary file behind; a task
whose write fails once is tried again."""

import errno
import importlib
import subprocess
import sys

import pytest

from conftest import REPO, pixels

Image = pytest.importorskip("PIL.Image")
pytest.importorskip("dask.distributed")

EXAMPLE = REPO / "examples" / "dask_batch.py"


@pytest.fixture(scope="module")
def folder(tmp_path_factory, data):
    root = tmp_path_factory.mktemp("images")
    (root / "sub").mkdir()
    rgb = Image.fromarray(pixels((90, 120, 3), 8, seed=5))
    rgb.save(root / "clay.png", icc_profile=(data / "ClayRGB1998.icm").read_bytes())
    rgb.save(root / "sub" / "plain.tif")
    rgb.save(root / "photo.jpg", quality=90)
    Image.fromarray(pixels((40, 50, 4), 8, seed=6), "RGBA").save(root / "alpha.png")
    Image.fromarray(pixels((40, 50, 4), 8, seed=7), "CMYK").save(
        root / "cmyk.tif", icc_profile=(data / "default_cmyk.icc").read_bytes())
    (root / "broken.png").write_bytes(b"not an image")
    return root


def run(folder, out, *options):
    done = subprocess.run([sys.executable, str(EXAMPLE), str(folder), str(out), "--to",
                           str(REPO / "tests" / "data" / "test-cmyk-press.icc"), *options],
                          capture_output=True, text=True, timeout=240)
    return done.returncode, done.stdout


def contents(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*"))
            if p.is_file()}


def test_a_local_cluster_writes_what_a_serial_run_writes(folder, tmp_path):
    status, report = run(folder, tmp_path / "serial", "--serial")
    assert status == 1
    assert "converted 5 of 6 images" in report
    assert "broken.png: UnidentifiedImageError" in report
    serial = contents(tmp_path / "serial")
    assert sorted(serial) == ["alpha.tif", "clay.tif", "cmyk.tif", "photo.jpg", "sub/plain.tif"]

    status, report = run(folder, tmp_path / "dask", "--workers", "2")
    assert status == 1 and "converted 5 of 6 images" in report
    assert contents(tmp_path / "dask") == serial

    status, _ = run(folder, tmp_path / "shipped", "--serial", "--ship")
    assert status == 1 and contents(tmp_path / "shipped") == serial


def test_the_results_are_the_converted_images(folder, tmp_path, data):
    run(folder, tmp_path, "--serial")
    import qv2
    press = qv2.Profile(data / "test-cmyk-press.icc")
    written = Image.open(tmp_path / "clay.tif")
    assert written.mode == "CMYK" and written.info["icc_profile"] == press.data
    expected = qv2.convert(Image.open(folder / "clay.png"), to=press)
    assert written.tobytes() == expected.tobytes()


def test_temporaries_of_killed_writers_are_removed(folder, tmp_path):
    out = tmp_path / "out"
    (out / "sub").mkdir(parents=True)
    stale = [out / ".clay.tif.4242.0badf00d.part", out / "sub" / ".plain.tif.7.12345678.part"]
    for path in stale:
        path.write_bytes(b"half an image")
    kept = out / ".notes.part"  # not one of the example's temporaries
    kept.write_bytes(b"mine")
    status, report = run(folder, out, "--serial")
    assert status == 1 and "converted 5 of 6 images" in report
    assert not any(path.exists() for path in stale)
    assert kept.exists()


def test_a_cluster_without_workers_times_out_with_a_message(folder, tmp_path):
    from dask.distributed import LocalCluster

    with LocalCluster(n_workers=0, dashboard_address=None, processes=True) as cluster:
        done = subprocess.run([sys.executable, str(EXAMPLE), str(folder), str(tmp_path / "out"),
                               "--to", "builtin:srgb", "--scheduler", cluster.scheduler_address,
                               "--timeout", "2"],
                              capture_output=True, text=True, timeout=120)
    assert done.returncode == 1
    assert "no image finished in 2 s (the cluster has 0 workers)" in done.stderr
    assert "not finished within the timeout of 2 s" in done.stdout
    assert "converted 0 of 6 images" in done.stdout


@pytest.mark.parametrize("retries, converted", [(0, 0), (1, 1)])
def test_a_task_whose_write_fails_once_is_tried_again(tmp_path, monkeypatch, capsys, retries,
                                                      converted):
    # The example runs in this process on an in-process cluster, so that its tasks see the
    # patched writer: the first write raises as a busy file system would, the next one works.
    from dask.distributed import LocalCluster

    monkeypatch.syspath_prepend(str(EXAMPLE.parent))
    example = importlib.import_module("dask_batch")
    written = example.write_atomically
    calls = []

    def flaky(path, payload):
        calls.append(path.name)
        if len(calls) == 1:
            raise OSError(errno.EBUSY, "Device or resource busy", str(path))
        written(path, payload)

    monkeypatch.setattr(example, "write_atomically", flaky)
    (tmp_path / "in").mkdir()
    Image.fromarray(pixels((8, 8, 3), 8)).save(tmp_path / "in" / "one.png")
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                      dashboard_address=None) as cluster:
        monkeypatch.setattr(sys, "argv", [
            str(EXAMPLE), str(tmp_path / "in"), str(tmp_path / "out"), "--to", "builtin:srgb",
            "--scheduler", cluster.scheduler_address, "--retries", str(retries)])
        status = example.main()
    report = capsys.readouterr().out
    assert f"converted {converted} of 1 images" in report
    assert calls == ["one.png"] * (1 + retries)
    assert status == 1 - converted
    assert (tmp_path / "out" / "one.png").exists() == bool(converted)
    if not converted:
        assert "one.png: task failed: OSError" in report
