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
"""

from __future__ import annotations

import argparse
import io
import os
import pathlib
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
    if image_format == "JPEG":
        options["quality"] = quality
    buffer = io.BytesIO()
    image.save(buffer, format=image_format, **options)
    return buffer.getvalue()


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
    from PIL import Image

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
            "ship": arguments.ship,
        })
    return jobs


def run_serial(jobs: list[dict]):
    for job in jobs:
        yield convert_one(job)


def run_on_dask(jobs: list[dict], arguments):
    import logging

    from dask.distributed import Client, LocalCluster, as_completed

    if arguments.scheduler:
        client, cluster = Client(arguments.scheduler), None
    else:
        workers = arguments.workers or min(os.cpu_count() or 1, max(len(jobs), 1))
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        print(f"cluster: {len(client.scheduler_info()['workers'])} workers at "
              f"{client.scheduler.address}", file=sys.stderr)
        # One task per image, each with a key of its own.
        futures = client.map(convert_one, jobs, key=[f"qv2-convert-{i}" for i in range(len(jobs))],
                             pure=False)
        names = {future.key: job["name"] for future, job in zip(futures, jobs)}
        for future in as_completed(futures):
            try:
                yield future.result()
            except Exception as error:  # a worker died, the task was lost
                yield {"name": names[future.key], "output": None, "data": None,
                       "error": f"task failed: {type(error).__name__}: {error}"}
            future.release()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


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
    arguments = parser.parse_args()

    images = find_images(arguments.input)
    if not images:
        print(f"no PNG, TIFF or JPEG images under {arguments.input}", file=sys.stderr)
        return 1
    jobs = make_jobs(arguments, images)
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
    elapsed = time.monotonic() - started
    print(f"\nconverted {len(jobs) - len(failures)} of {len(jobs)} images in {elapsed:.1f} s")
    if failures:
        print(f"{len(failures)} failed:")
        for failure in sorted(failures, key=lambda f: f["name"]):
            print(f"  {failure['name']}: {failure['error']}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
