#!/usr/bin/env python3
"""Converts a folder of images with libqv2 on a Dask cluster, one task per image.

    python3 examples/dask_batch.py photos/ converted/ --to tests/data/default_cmyk.icc
    python3 examples/dask_batch.py photos/ converted/ --to builtin:srgb --intent relative \\
        --scheduler tcp://scheduler.example:8786

Every PNG, TIFF and JPEG file under INPUT (sub-folders included) is read with Pillow and
converted with qv2.convert: the profile embedded in the image is the source unless --source
is given (else builtin:srgb for RGB images), and the --to profile is embedded in the result.
Each result goes to the same relative path under OUTPUT, in the input's format when that
format can hold the result (a CMYK result of a PNG becomes a TIFF), written to a temporary
file beside its target and renamed over it, so that an interrupted run never leaves a
half-written image under a final name. A summary of the failures ends the run; the exit
status is 1 when any image failed.

Without --scheduler a local cluster of worker processes is started on this machine. With
--scheduler the tasks go to that cluster's workers, which need the qv2 package installed
(scripts/install-python.sh) and, unless --ship is given, the INPUT and OUTPUT folders at the
same paths (a shared file system). With --ship the images travel with the tasks instead: this
program reads every input and writes every output itself. --serial converts in this process,
without Dask, with the same code.

A run owns its OUTPUT folder: temporary files left there by writers that were killed (hidden
".NAME.*.part" files, in earlier runs or in this one) are removed at the start and at the end.
A task that fails with an I/O error is tried again (--retries, as Dask retries tasks; also the
number of worker deaths a task may cause on the local cluster); an image that cannot be read or
converted fails at once. When no image has finished for --timeout seconds (all workers dead, a
scheduler without workers), the run stops, names the images left and exits with status 1.
"""

from __future__ import annotations

import argparse
import io
import os
import pathlib
import re
import sys
import time
import uuid

FORMATS = {".png": "PNG", ".tif": "TIFF", ".tiff": "TIFF", ".jpg": "JPEG", ".jpeg": "JPEG"}
SUFFIXES = {"PNG": ".png", "TIFF": ".tif", "JPEG": ".jpg"}
# The colour spaces each format can hold.
HOLDS = {"PNG": {"RGB"}, "TIFF": {"RGB", "CMYK", "Lab"}, "JPEG": {"RGB", "CMYK"}}


def profile_bytes(text: str) -> bytes:
    """The ICC bytes of a profile named on the command line: a file or builtin:NAME. They are
    made once here, so that every task embeds exactly the same bytes."""
    import qv2

    if text.startswith("builtin:"):
        return qv2.Profile.builtin(text).data
    return qv2.Profile(text).data


def output_name(name: str, space: str) -> tuple[str, str]:
    """The output's relative name and format: the input's format when it can hold the
    destination's colour space, else TIFF (with that suffix)."""
    path = pathlib.PurePath(name)
    image_format = FORMATS[path.suffix.lower()]
    if space in HOLDS[image_format]:
        return name, image_format
    return str(path.with_suffix(SUFFIXES["TIFF"])), "TIFF"


def encode(image, image_format: str, quality: int) -> bytes:
    # TIFFs are written uncompressed: Pillow's own writer gives the same bytes for the same
    # image on every machine (its compressed TIFFs go through libtiff, whose padding bytes
    # can differ from run to run).
    options = {"icc_profile": image.info.get("icc_profile")}
    # The metadata qv2.convert carried over (EXIF with its orientation, resolution).
    for key in ("exif", "dpi"):
        if image.info.get(key) is not None:
            options[key] = image.info[key]
    if image_format == "JPEG":
        options["quality"] = quality
    buffer = io.BytesIO()
    image.save(buffer, format=image_format, **options)
    return buffer.getvalue()


# The temporary files of write_atomically: ".NAME.PID.HEX.part".
TEMPORARY = re.compile(r"^\..+\.[0-9]+\.[0-9a-f]{8}\.part$")


def remove_temporaries(root: pathlib.Path) -> int:
    """Removes the temporary files killed writers left under `root`; returns how many."""
    removed = 0
    if root.is_dir():
        for path in root.rglob(".*.part"):
            if path.is_file() and TEMPORARY.match(path.name):
                path.unlink(missing_ok=True)
                removed += 1
    return removed


def write_atomically(path: pathlib.Path, payload: bytes) -> None:
    """Writes to a new temporary file beside `path`, flushes it to disk and renames it over
    `path`: readers see the old file or the whole new one, never a part."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f".{path.name}.{os.getpid()}.{uuid.uuid4().hex[:8]}.part")
    try:
        with open(temporary, "xb") as file:
            file.write(payload)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise
    folder = os.open(path.parent, os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def convert_one(job: dict) -> dict:
    """One task: reads an image (from its path, or from the bytes shipped with the job),
    converts it, and writes it (or returns its bytes). Failures are returned, not raised, so
    that one bad image does not stop the batch."""
    import qv2
    from PIL import Image, UnidentifiedImageError

    result = {"name": job["name"], "output": job["output"], "error": job.get("error"),
              "data": None}
    if result["error"]:
        return result
    try:
        source = io.BytesIO(job["data"]) if job.get("data") is not None else job["input"]
        with Image.open(source) as image:
            image.load()
            converted = qv2.convert(image, to=job["to"], source=job["source"],
                                    intent=job["intent"], threads=job["threads"])
        payload = encode(converted, job["format"], job["quality"])
        if job["ship"]:
            result["data"] = payload
        else:
            write_atomically(pathlib.Path(job["output_root"]) / job["output"], payload)
    except OSError as error:
        # Reading or writing files may fail for a while (a busy shared file system): on a
        # cluster the task raises, for Dask to run it again (--retries). An input that is no
        # image at all is a failure of its own.
        if job["retry_io"] and not isinstance(error, UnidentifiedImageError):
            raise
        result["error"] = f"{type(error).__name__}: {error}"
    except Exception as error:  # reported in the summary
        result["error"] = f"{type(error).__name__}: {error}"
    return result


def find_images(root: pathlib.Path) -> list[pathlib.Path]:
    return sorted(path for path in root.rglob("*")
                  if path.is_file() and path.suffix.lower() in FORMATS
                  and not path.name.startswith("."))


def make_jobs(arguments, images: list[pathlib.Path]) -> list[dict]:
    import qv2

    to = profile_bytes(arguments.to)
    space = qv2.Profile(to).colour_space
    source = profile_bytes(arguments.source) if arguments.source else None
    jobs, taken = [], {}
    for path in images:
        name = str(path.relative_to(arguments.input))
        output, image_format = output_name(name, space)
        # Two inputs (photo.png and photo.tif) may come to the same output name.
        error = None
        if output in taken:
            error = f"its output {output} is also the output of {taken[output]}"
        taken.setdefault(output, name)
        jobs.append({
            "name": name, "output": output, "format": image_format, "error": error,
            "input": str(path.resolve()),
            "data": path.read_bytes() if arguments.ship and not error else None,
            "output_root": str(arguments.output.resolve()),
            "to": to, "source": source, "intent": arguments.intent,
            "threads": arguments.threads_per_image, "quality": arguments.quality,
            "ship": arguments.ship, "retry_io": not arguments.serial,
        })
    return jobs


def run_serial(jobs: list[dict]):
    for job in jobs:
        yield convert_one(job)


def run_on_dask(jobs: list[dict], arguments):
    import logging

    import dask
    from dask.distributed import Client, LocalCluster, wait

    if arguments.scheduler:
        client, cluster = Client(arguments.scheduler, timeout=arguments.timeout), None
    else:
        workers = arguments.workers or min(os.cpu_count() or 1, max(len(jobs), 1))
        # A task whose worker dies is started again on another, this many times at most.
        dask.config.set({"distributed.scheduler.allowed-failures": arguments.retries})
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        print(f"cluster: {len(client.scheduler_info()['workers'])} workers at "
              f"{client.scheduler.address}", file=sys.stderr)
        # One task per image, each with a key of its own, retried after an I/O error.
        futures = client.map(convert_one, jobs, key=[f"qv2-convert-{i}" for i in range(len(jobs))],
                             pure=False, retries=arguments.retries)
        names = {future.key: job["name"] for future, job in zip(futures, jobs)}
        pending = set(futures)
        while pending:
            done, pending = wait_some(wait, pending, arguments.timeout or None)
            if not done:
                count = len(client.scheduler_info()["workers"])
                print(f"no image finished in {arguments.timeout:g} s (the cluster has {count} "
                      f"workers): giving up on the {len(pending)} left", file=sys.stderr)
                for future in sorted(pending, key=lambda f: names[f.key]):
                    yield {"name": names[future.key], "output": None, "data": None,
                           "error": f"not finished within the timeout of {arguments.timeout:g} s"}
                    future.cancel()
                return
            for future in done:
                try:
                    yield future.result()
                except Exception as error:  # a worker died, or the task failed every try
                    yield {"name": names[future.key], "output": None, "data": None,
                           "error": f"task failed: {type(error).__name__}: {error}"}
                future.release()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def wait_some(wait, pending, timeout):
    """The futures of `pending` that finish within `timeout` seconds (None: however long it
    takes), at least one, and the rest; none done when nothing finished in that time."""
    try:
        return wait(pending, timeout=timeout, return_when="FIRST_COMPLETED")
    except TimeoutError:  # distributed's timeout is this one (asyncio's, since Python 3.11)
        return set(), pending
    except Exception as error:
        if "Timeout" not in type(error).__name__:
            raise
        return set(), pending


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", type=pathlib.Path, help="folder of PNG, TIFF and JPEG images")
    parser.add_argument("output", type=pathlib.Path, help="folder for the converted images")
    parser.add_argument("--to", required=True, help="destination profile: a file or builtin:NAME")
    parser.add_argument("--source", help="source profile for every image (default: embedded)")
    parser.add_argument("--intent", default="perceptual",
                        choices=["perceptual", "relative", "saturation", "absolute"])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler "
                                            "(default: start a local cluster)")
    parser.add_argument("--workers", type=int, help="worker processes of the local cluster "
                                                    "(default: one per core)")
    parser.add_argument("--ship", action="store_true",
                        help="send the images with the tasks (workers without the folders)")
    parser.add_argument("--serial", action="store_true", help="convert here, without Dask")
    parser.add_argument("--threads-per-image", type=int, default=1,
                        help="threads each task uses for its image (default 1)")
    parser.add_argument("--quality", type=int, default=92, help="JPEG quality (default 92)")
    parser.add_argument("--timeout", type=float, default=600,
                        help="give up when no image has finished for this many seconds "
                             "(default 600; 0 waits for ever)")
    parser.add_argument("--retries", type=int, default=2,
                        help="tries again of a task after an I/O error or its worker's death "
                             "(default 2)")
    arguments = parser.parse_args()
    if arguments.retries < 0:
        parser.error("--retries must not be negative")

    images = find_images(arguments.input)
    if not images:
        print(f"no PNG, TIFF or JPEG images under {arguments.input}", file=sys.stderr)
        return 1
    jobs = make_jobs(arguments, images)
    stale = remove_temporaries(arguments.output)
    if stale:
        print(f"removed {stale} temporary files of killed writers", file=sys.stderr)
    started = time.monotonic()
    results = run_serial(jobs) if arguments.serial else run_on_dask(jobs, arguments)
    failures = []
    for result in results:
        if result["error"]:
            failures.append(result)
            print(f"FAILED {result['name']}: {result['error']}", file=sys.stderr)
            continue
        if result["data"] is not None:
            write_atomically(arguments.output / result["output"], result["data"])
        print(f"{result['name']} -> {result['output']}")
    remove_temporaries(arguments.output)  # of writers killed during this run
    elapsed = time.monotonic() - started
    print(f"\nconverted {len(jobs) - len(failures)} of {len(jobs)} images in {elapsed:.1f} s")
    if failures:
        print(f"{len(failures)} failed:")
        for failure in sorted(failures, key=lambda f: f["name"]):
            print(f"  {failure['name']}: {failure['error']}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
