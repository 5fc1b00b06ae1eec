#!/usr/bin/python3
"""Draws the manual's sound plots from audio rendered through the built VST3.

    manual-plots.py --render PATH/virelune-render --out FOLDER --work FOLDER

Every picture is made from files that virelune-render writes (the plug-in loaded the way a host
loads it); nothing here models the strings. Exits non-zero when a render or a picture fails.
"""

import argparse
import os
import subprocess
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402
import numpy as np  # noqa: E402

RATE = 48000
NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def note_name(n):
    return NOTE_NAMES[n % 12] + str(n // 12 - 1)


def equal_tempered(n):
    return 440.0 * 2.0 ** ((n - 69) / 12.0)


class Renderer:
    def __init__(self, tool, work):
        self.tool = tool
        self.work = work
        self.count = 0

    def render(self, seconds, settings, chord=None, notes=None):
        """Renders a noise burst through the strings alone (the dry signal and the output limiter
        off), mono, 24-bit."""
        self.count += 1
        out = os.path.join(self.work, "render-%03d.wav" % self.count)
        command = [self.tool, "--out", out, "--quiet", "--excite", "noise", "--rate", str(RATE),
                   "--channels", "1", "--bits", "24", "--seconds", str(seconds),
                   "--set", "DryGain=-60", "--set", "WetGain=-18", "--set", "Limiter=off"]
        if chord is not None:
            command += ["--chord", ",".join(str(c) for c in chord)]
        if notes is not None:
            command += ["--notes", ",".join(str(n) for n in notes)]
        for key, value in settings.items():
            command += ["--set", "%s=%s" % (key, value)]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise RuntimeError("virelune-render failed (%d): %s\n%s" % (result.returncode, " ".join(command), result.stderr))
        return audible(read_wav(out))


def read_wav(path):
    with wave.open(path) as w:
        if w.getsampwidth() != 3 or w.getframerate() != RATE:
            raise RuntimeError("%s: not the 24-bit %d Hz file asked for" % (path, RATE))
        frames = w.getnframes()
        channels = w.getnchannels()
        raw = np.frombuffer(w.readframes(frames), dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    values = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
    values = np.where(values >= 1 << 23, values - (1 << 24), values)
    samples = values.reshape(-1, channels)[:, 0] / float(1 << 23)
    if not np.all(np.isfinite(samples)) or np.max(np.abs(samples)) == 0.0:
        raise RuntimeError("%s: the render is silent" % path)
    return samples


def audible(samples):
    """The samples without what lies below 20 Hz (which no one hears as part of a note; the
    plots show the level a listener hears)."""
    size = 1 << int(np.ceil(np.log2(len(samples))))
    bins = np.fft.rfft(samples, size)
    bins[np.fft.rfftfreq(size, 1.0 / RATE) < 20.0] = 0.0
    return np.fft.irfft(bins, size)[:len(samples)]


def spectrum(samples, start, length, size=1 << 20):
    part = samples[int(start * RATE):int((start + length) * RATE)]
    magnitude = np.abs(np.fft.rfft(part * np.hanning(len(part)), size))
    frequencies = np.fft.rfftfreq(size, 1.0 / RATE)
    return frequencies, 20.0 * np.log10(magnitude / np.max(magnitude) + 1e-12)


def peak_near(frequencies, level, target, cents=80):
    band = (frequencies > target * 2 ** (-cents / 1200)) & (frequencies < target * 2 ** (cents / 1200))
    i = np.flatnonzero(band)[np.argmax(level[band])]
    # A parabola through the three highest bins places the peak between them.
    a, b, c = level[i - 1], level[i], level[i + 1]
    offset = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    return frequencies[i] + offset * (frequencies[1] - frequencies[0])


def envelope(samples, window=0.01):
    n = int(window * RATE)
    frames = len(samples) // n
    rms = np.sqrt(np.mean(samples[:frames * n].reshape(frames, n) ** 2, axis=1))
    level = 20.0 * np.log10(rms / np.max(rms) + 1e-12)
    return (np.arange(frames) + 0.5) * window, level


def fundamental_envelope(samples, fundamental, window=0.1, step=0.02):
    """The level of a note's fundamental alone, in dB from its peak: the strongest bin within 3 %
    of it in Blackman-windowed frames of `window` seconds, every `step` seconds (a window that
    spans several periods even of C2, whose low side lobes keep the other harmonics out)."""
    n, hop = int(window * RATE), int(step * RATE)
    size = 1 << 16
    frequencies = np.fft.rfftfreq(size, 1.0 / RATE)
    band = (frequencies > fundamental * 0.97) & (frequencies < fundamental * 1.03)
    shape = np.blackman(n)
    starts = range(0, len(samples) - n, hop)
    magnitude = np.array([np.max(np.abs(np.fft.rfft(samples[i:i + n] * shape, size))[band]) for i in starts])
    times = (np.array(list(starts)) + n / 2) / RATE
    return times, 20.0 * np.log10(magnitude / np.max(magnitude) + 1e-12)


def sixty_db_time(times, level):
    """Seconds to fall 60 dB, from a line fitted to the decay between -5 and -35 dB."""
    top = int(np.argmax(level))
    after = np.arange(len(level)) > top
    part = after & (level < -5) & (level > -35)
    if np.count_nonzero(part) < 3:
        return None
    slope = np.polyfit(times[part], level[part], 1)[0]
    return -60.0 / slope if slope < 0 else None


def style(ax):
    ax.grid(True, color="#d0d4da", linewidth=0.6)
    ax.set_axisbelow(True)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)


def save(fig, out, name):
    path = os.path.join(out, name)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    print("   " + path)


ENGINES = (("Classic", "#c0392b"), ("Refined", "#1f6fb2"))


def plot_engines(r, out):
    """A C major seventh chord (C4 E4 G4 B4) in each engine, against the equal-tempered notes."""
    base, chord = 60, (0, 4, 7, 11)
    fig, axes = plt.subplots(1, len(chord), figsize=(9, 3.4), sharey=True)
    renders = {name: r.render(3, {"Engine": name, "NoteNumber": base, "Feedback": 0.97}, chord=chord) for name, _ in ENGINES}
    for ax, offset in zip(axes, chord):
        target = equal_tempered(base + offset)
        for name, colour in ENGINES:
            f, level = spectrum(renders[name], 0.1, 2.5)
            band = (f > target * 2 ** (-60 / 1200)) & (f < target * 2 ** (80 / 1200))
            cents = 1200 * np.log2(f[band] / target)
            found = 1200 * np.log2(peak_near(f, level, target) / target)
            ax.plot(cents, level[band], color=colour, linewidth=1.3, label="%s %+.1f ct" % (name, found))
        ax.axvline(0, color="#555", linewidth=0.9, linestyle="--")
        ax.set_title(note_name(base + offset) + " (%.1f Hz)" % target, fontsize=10)
        ax.set_xlabel("cents from the note")
        ax.set_ylim(-50, 3)
        ax.legend(fontsize=7.5, loc="lower center", frameon=False)
        style(ax)
    axes[0].set_ylabel("level (dB)")
    fig.suptitle("The same chord in each engine: Classic sounds sharp, Refined on the note", fontsize=11)
    save(fig, out, "plot-engines-tuning.png")


def plot_decay_per_note(r, out):
    """C2 to C5 on one string, Refined: with Feedback the high notes die away sooner; in Seconds
    mode every note's fundamental rings for the Decay time."""
    fig, axes = plt.subplots(1, 2, figsize=(9, 3.4), sharey=True)
    notes = (36, 48, 60, 72)
    colours = ("#16324f", "#1f6fb2", "#2e9c8f", "#d98e04")
    modes = (("Feedback 90 %", {"DecayMode": "Feedback", "Feedback": 0.9}),
             ("Seconds, Decay 3 s", {"DecayMode": "Seconds", "Decay": 3}))
    for ax, (title, settings) in zip(axes, modes):
        for note, colour in zip(notes, colours):
            samples = r.render(6, dict({"Engine": "Refined", "NoteNumber": note}, **settings), chord=(0,))
            t, level = fundamental_envelope(samples, equal_tempered(note))
            t60 = sixty_db_time(t, level)
            label = note_name(note) + (" (60 dB in %.1f s)" % t60 if t60 is not None else "")
            ax.plot(t, level, color=colour, linewidth=1.3, label=label)
        ax.set_title("Refined, " + title + ", Color 0.5", fontsize=10)
        ax.set_xlabel("seconds after the burst")
        ax.set_ylim(-80, 3)
        ax.legend(fontsize=8, frameon=False)
        style(ax)
    axes[0].set_ylabel("the note's level (dB from its peak)")
    save(fig, out, "plot-decay-per-note.png")


def plot_decay_per_feedback(r, out):
    """C3 on one string at several Feedback settings."""
    fig, ax = plt.subplots(figsize=(9, 3.4))
    amounts = (0.5, 0.8, 0.9, 0.97, 0.995)
    colours = ("#9aa5b1", "#2e9c8f", "#1f6fb2", "#16324f", "#d98e04")
    for amount, colour in zip(amounts, colours):
        t, level = envelope(r.render(8, {"Engine": "Refined", "NoteNumber": 48, "Feedback": amount}, chord=(0,)))
        t60 = sixty_db_time(t, level)
        label = "Feedback %.1f %%" % (amount * 100) + ("\n60 dB in %.1f s" % t60 if t60 is not None else "")
        ax.plot(t, level, color=colour, linewidth=1.3, label=label)
    ax.set_title("How long C3 rings at each Feedback (Refined, Color 0.5)", fontsize=10)
    ax.set_xlabel("seconds after the burst")
    ax.set_ylabel("level (dB from its peak)")
    ax.set_ylim(-80, 3)
    ax.legend(fontsize=8, frameon=False, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    style(ax)
    save(fig, out, "plot-decay-per-feedback.png")


def harmonic_levels(samples, fundamental, count, start=0.3, length=1.0):
    f, level = spectrum(samples, start, length)
    return [peak_level(f, level, fundamental * k) for k in range(1, count + 1)]


def peak_level(f, level, target):
    band = (f > target * 0.97) & (f < target * 1.03)
    return float(np.max(level[band]))


def harmonic_decay_times(samples, fundamental, count):
    """Seconds each harmonic takes to fall 60 dB, from its level in windows of 0.25 s."""
    starts = np.arange(0.2, 2.2, 0.25)
    size = 1 << 16
    frequencies = np.fft.rfftfreq(size, 1.0 / RATE)
    levels = []
    for start in starts:
        part = samples[int(start * RATE):int((start + 0.25) * RATE)]
        magnitude = 20.0 * np.log10(np.abs(np.fft.rfft(part * np.hanning(len(part)), size)) + 1e-12)
        levels.append([peak_level(frequencies, magnitude, fundamental * k) for k in range(1, count + 1)])
    levels = np.array(levels)
    slopes = np.polyfit(starts, levels, 1)[0]
    return np.where(slopes < 0, -60.0 / np.minimum(slopes, -1e-9), np.nan)


def plot_colour_and_square(r, out):
    """How long each harmonic of C3 rings at three Color settings, and C3 with Square on."""
    count = 16
    fundamental = equal_tempered(48)
    k = np.arange(1, count + 1)
    fig, axes = plt.subplots(1, 2, figsize=(9, 3.4))
    for amount, colour in ((0.5, "#16324f"), (0.75, "#1f6fb2"), (1.0, "#d98e04")):
        samples = r.render(3, {"Engine": "Refined", "NoteNumber": 48, "Feedback": 0.9, "Color": amount}, chord=(0,))
        axes[0].plot(k, harmonic_decay_times(samples, fundamental, count), marker="o", markersize=3.5, linewidth=1.3,
                     color=colour, label="Color %.2f" % amount)
    axes[0].set_yscale("log")
    axes[0].set_ylim(2.5, 15)
    axes[0].set_yticks([3, 4, 5, 6, 8, 10, 12, 15])
    axes[0].yaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
    axes[0].yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    axes[0].set_ylabel("seconds to fall 60 dB")
    axes[0].set_title("Color: how long each harmonic of C3 rings (Feedback 90 %)", fontsize=10)
    axes[0].set_xticks(k)
    for on, colour, shift in (("off", "#1f6fb2", -0.15), ("on", "#d98e04", 0.15)):
        levels = harmonic_levels(r.render(2, {"Engine": "Refined", "NoteNumber": 48, "Feedback": 0.9, "SquareMode": on}, chord=(0,)),
                                 fundamental, count)
        axes[1].bar(k + shift, np.array(levels) + 80, bottom=-80, width=0.3, color=colour, label="Square " + on)
    axes[1].set_title("Square: the same C3, odd harmonics only", fontsize=10)
    axes[1].set_ylabel("level (dB from the loudest)")
    axes[1].set_ylim(-80, 14)
    axes[1].set_yticks(range(-80, 1, 10))
    axes[1].set_xticks(k)
    axes[0].legend(fontsize=8, frameon=False)
    axes[1].legend(fontsize=8, frameon=False, ncol=2, loc="upper center")
    for ax in axes:
        ax.set_xlabel("harmonic (1 = the note)")
        style(ax)
    save(fig, out, "plot-color-and-square.png")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(args.work, exist_ok=True)
    plt.rcParams.update({"font.family": "DejaVu Sans", "font.size": 9})
    r = Renderer(args.render, args.work)
    try:
        plot_engines(r, args.out)
        plot_decay_per_note(r, args.out)
        plot_decay_per_feedback(r, args.out)
        plot_colour_and_square(r, args.out)
    except (RuntimeError, OSError, ValueError) as error:
        print("manual-plots: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
