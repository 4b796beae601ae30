#!/usr/bin/env python3
"""Time per image of the qv2 Python package beside Pillow's ImageCms (Little CMS), on the same
24-megapixel 8-bit RGB image and the same profiles: RGB to RGB (built-in srgb to ProPhoto, both
matrix-shaper) and RGB to CMYK (built-in srgb to the CMYK printer profile of tests/data).

    PYTHONPATH=build/python python3 bench/python_bench.py [--threads N] [--repeat R]
        [--precision precise|classic]

Each figure is the best of R runs (default 3). qv2 is timed on numpy arrays (the transform
call) and through qv2.convert (a Pillow image in and out, copies included); ImageCms on a
Pillow image with one thread, and with N threads each converting a band of rows (it releases
the GIL while it converts). N defaults to the number of cores. qv2 builds its transforms as
the package does by default (precise), or as the classic objects with --precision classic.
"""

import argparse
import concurrent.futures
import io
import os
import pathlib
import time

import numpy as np
from PIL import Image, ImageCms

import qv2

DATA = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"
WIDTH, HEIGHT = 6000, 4000


def photo_like_image():
    """Smooth gradients with fine noise: no flat areas that a one-pixel cache would favour."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    noise = np.random.default_rng(7).normal(0, 6, (HEIGHT, WIDTH, 3)).astype(np.float32)
    r = 128 + 100 * np.sin(x / 517) * np.cos(y / 311)
    g = 255 * x / WIDTH
    b = 255 * (0.5 + 0.5 * np.sin((x + y) / 900))
    rgb = np.stack([r, g, b], axis=2) + noise
    return np.clip(rgb, 0, 255).astype(np.uint8)


def best_of(repeat, run):
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times)


def imagecms_in_bands(transform, image, threads):
    bands = [(0, top, WIDTH, min(HEIGHT, top + HEIGHT // threads + 1))
             for top in range(0, HEIGHT, HEIGHT // threads + 1)]
    out = Image.new(transform.output_mode, image.size)

    def one(box):
        out.paste(transform.apply(image.crop(box)), box[:2])

    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(one, bands))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--precision", choices=["precise", "classic"], default="precise")
    arguments = parser.parse_args()
    threads, repeat = arguments.threads, arguments.repeat

    pixels = photo_like_image()
    image = Image.fromarray(pixels)
    srgb = qv2.Profile.builtin("srgb")
    cases = [("RGB to RGB", qv2.Profile(DATA / "ProPhoto.icm"), "RGB"),
             ("RGB to CMYK", qv2.Profile(DATA / "default_cmyk.icc"), "CMYK")]
    print(f"{WIDTH} x {HEIGHT} pixels, 8 bits, best of {repeat}; {threads} threads for "
          f"'all cores'; qv2 {arguments.precision}; Little CMS {ImageCms.core.littlecms_version}")
    print(f"| {'case':<12} | {'qv2, 1 thread':>14} | {f'qv2, {threads} threads':>15} | "
          f"{f'qv2.convert, {threads} threads':>24} | {'ImageCms, 1 thread':>19} | "
          f"{f'ImageCms, {threads} threads':>20} |")
    print("|---|---|---|---|---|---|")
    for name, destination, mode in cases:
        transform = qv2.Transform([srgb, destination], precision=arguments.precision)
        cms = ImageCms.buildTransform(ImageCms.ImageCmsProfile(io.BytesIO(srgb.data)),
                                      ImageCms.ImageCmsProfile(io.BytesIO(destination.data)),
                                      "RGB", mode, renderingIntent=0)
        figures = [
            best_of(repeat, lambda: transform(pixels, threads=1)),
            best_of(repeat, lambda: transform(pixels, threads=threads)),
            best_of(repeat, lambda: qv2.convert(image, to=destination, source=srgb,
                                                precision=arguments.precision, threads=threads)),
            best_of(repeat, lambda: cms.apply(image)),
            best_of(repeat, lambda: imagecms_in_bands(cms, image, threads)),
        ]
        cells = (f"{t * 1000:>11.0f} ms".rjust(w) for t, w in zip(figures, (14, 15, 24, 19, 20)))
        print(f"| {name:<12} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
