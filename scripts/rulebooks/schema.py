"""The key table of the rulebook format: every setting a reader of a rulebook looks up, where it
lives, who reads it, its unit and range, and what the reader does when it is missing.

A path is the chain of member names from the top of the document, joined by '/'. A segment in
angle brackets stands for any member of that kind:

  <instrument>  an instrument name (the names of analysis/InstrumentNames.h, "unknown", "loop")
  <zone>        a problem-zone label of the book's own choosing
  <profile>     a compressor profile name of the book's own choosing
  <entry>       a level-target entry name of the book's own choosing
  <role>        a seat role: lead, foundation, rhythm, percussion, texture, harmony
  <family>      a balance family: vocals, drums, bass, instruments, unknown
  <chain>       a plug-in chain: vocals, mix_bus, vocal_bus, drum_bus, bass_bus, inst_bus
  <type>        a reverb type: hall, room, plate
  <lane>        a stage gate lane: vocal, drums, bass, other
  <band>        an analysis band: sub, low, low_mid, mid, high_mid, high, air
  <pattern>     text looked for inside a track's name
  <job>         a hosted plug-in job: comp, deess, sat, eq, reverb, delay, pitch, extra1..extra8
  <param>       a hosted plug-in's parameter name
  <n>           the position of an element in a list, from 0
  <situation>   a recording situation (noisy_source, clipped_distorted, already_squashed, home_rough,
                muddy_resonant, harsh_sibilant, live_show_capture, produced_loops_stems, drowned_reverb)
  <genre>       a genre key (highlife, soul, afrobeats, r_and_b, jazz, pop, hiphop_trap, dancehall,
                live_room, edm, drill, afro_soul)

A patch under situation_modes/<situation> or genre_variants/<genre> is merged onto the book, so
its members are read under the paths they land on.

Readers named "(to be built)" are parts of the program that read the key but are not written
yet; their keys and meanings come from the design of that part.
"""

INSTRUMENTS = [
    "room", "kick", "snare", "hi-hat", "toms", "overheads", "cymbals", "congas", "ekwe", "wood",
    "click", "shaker", "percussion", "sub bass", "bass", "fx vocals", "rap vocals", "adlib vocals",
    "choir vocals", "whisper vocals", "spoken vocals", "double vocals", "hook vocals", "harmonica",
    "organ", "effects", "lead vocals", "backing vocals", "vocals", "marimba", "xylophone",
    "vibraphone", "acoustic guitar", "electric guitar", "guitar", "piano", "keys", "pad", "synth",
    "flute", "drums", "strings", "brass", "sax", "flugelhorn", "trumpet", "trombone",
    "french horn", "tuba", "unknown", "loop",
]

PLACEHOLDERS = {
    "<instrument>": INSTRUMENTS,
    "<role>": ["lead", "foundation", "rhythm", "percussion", "texture", "harmony"],
    "<family>": ["vocals", "drums", "bass", "instruments", "unknown"],
    "<chain>": ["vocals", "mix_bus", "vocal_bus", "drum_bus", "bass_bus", "inst_bus"],
    "<type>": ["hall", "room", "plate"],
    "<lane>": ["vocal", "drums", "bass", "other"],
    "<band>": ["sub", "low", "low_mid", "mid", "high_mid", "high", "air"],
    "<job>": ["comp", "deess", "sat", "eq", "reverb", "delay", "pitch"] + ["extra%d" % i for i in range(1, 9)],
    "<situation>": ["noisy_source", "clipped_distorted", "already_squashed", "home_rough", "muddy_resonant",
                    "harsh_sibilant", "live_show_capture", "produced_loops_stems", "drowned_reverb"],
    "<genre>": ["highlife", "soul", "afrobeats", "r_and_b", "jazz", "pop", "hiphop_trap", "dancehall",
                "live_room", "edm", "drill", "afro_soul"],
    "<zone>": None, "<profile>": None, "<entry>": None, "<pattern>": None, "<param>": None,
    "<n>": "index",
}

# Readers. Those in LANDED are code of this repository today; the tests watch them read.
EQ, COMP, GAIN, SAT, DEESS, TRANS, PITCH = ("eqRules", "compressionRules", "gainStaging", "saturationRules",
                                            "deEsserRules", "transientRules", "pitchRules")
SEND, VCHAIN, MBUS, PAN, CLEAN, HUB = ("sendRules", "vocalChain", "masterBusRules", "panRules",
                                       "cleanup::decide", "TandelHub")
SCORER = "RulebookScorer (reads the text)"
BUILDER = "rulebook builder (BookBuilderPanel: writes typed values, reads own books back)"
LOADER = "Rulebook loader"
LANDED = {EQ, COMP, GAIN, SAT, DEESS, TRANS, PITCH, SEND, VCHAIN, MBUS, PAN, CLEAN, HUB}


def tick(what):
    return "decision tick: %s (to be built)" % what


def later(who):
    return "%s (to be built)" % who


class Row:
    def __init__(self, path, key, readers, kind, rng, missing, neutral, optional=False):
        self.path = path            # "" for the top level
        self.key = key
        self.readers = readers      # list of reader names
        self.kind = kind            # JSON type and unit, as shown
        self.rng = rng              # "lo..hi", "one of: a, b", or "-"
        self.missing = missing      # what the reader does without the key
        self.neutral = neutral      # the value the blank book holds
        self.optional = optional    # an entry may leave it out on purpose

    @property
    def full(self):
        return self.key if not self.path else self.path + "/" + self.key


ROWS = []


def row(path, key, readers, kind, rng, missing, neutral, optional=False):
    ROWS.append(Row(path, key, readers if isinstance(readers, list) else [readers], kind, rng, missing,
                    neutral, optional))


INST_LIST = "list of instrument names"

# --- Top level -------------------------------------------------------------------------------
row("", "name", [LOADER, later("engineer pages")], "text", "-", "the file's name", "blank")
row("", "style_name", [later("processor: engineer name")], "text", "-", "the book's name", "Start from Scratch")
row("", "engineer", [later("engineer pages"), BUILDER], "text", "-", "the id, prettified", "")
row("", "_built_with", [BUILDER], "text", "-", "absent: not made by the builder", None, optional=True)
row("", "description", [SCORER, later("engineer pages")], "text", "-", "\"A custom mixing style.\"", "")
row("", "bio", [later("engineer pages")], "text", "-", "the genre, else \"Mix engineer.\"", "")
row("", "stars", [later("engineer pages")], "number", "0..5", "5", 5)

# --- gain --------------------------------------------------------------------------------------
G = "gain"
row(G, "headroom_db", GAIN, "number, dB", "0..12", "0", 0)
row(G, "target_rms_dbfs", [GAIN, tick("level rider, loudness target")], "number, dBFS RMS", "-30..-10", "-18", -18)
row(G, "clip_warning_dbfs", GAIN, "number, dBFS", "-6..0", "-0.5", -0.5)
row(G, "max_file_gain_db", GAIN, "number, dB", "0..24", "24", 24)
row(G, "max_fader_db", GAIN, "number, dB", "0..12", "9", 9)
row(G, "max_fader_cut_db", GAIN, "number, dB", "0..24", "12", 12)
row(G, "instrument_targets", [GAIN, HUB, tick("loudness target")], "object of entries", "-",
    "absent: no file gain, no fader move", None)
row(G + "/instrument_targets/<entry>", "sources", [GAIN, HUB, tick("loudness target")], INST_LIST, "-",
    "absent: the entry matches nothing", None)
row(G + "/instrument_targets/<entry>", "target", [GAIN, tick("loudness target"), BUILDER], "number, dBFS RMS", "-40..-6",
    "-18 (the target so far)", -18)
row(G + "/instrument_targets/<entry>", "stack_trim_max_db", HUB, "number, dB", "0..12",
    "absent: the section's stack_trim_max_db", None, optional=True)
row(G, "fader_peak_ceiling_dbfs", [GAIN, tick("gain staging")], "number, dBFS", "-24..0", "-6", -6)
row(G, "low_peak_ceiling_db", [GAIN, tick("gain staging")], "number, dBFS", "-24..0", "= fader_peak_ceiling_dbfs", -6)
row(G, "vocal_peak_ceiling_db", [GAIN, tick("gain staging, output ceiling of a vocal strip")], "number, dBFS",
    "-24..0", "= fader_peak_ceiling_dbfs (rules); = peak_ceiling_dbfs (output ceiling)", -3)
row(G, "peak_ceiling_dbfs", [tick("output ceiling of a strip")], "number, dBFS", "-24..0", "-3", -1)
row(G, "stack_trim_pct", HUB, "number, percent", "0..100", "0 (no stack trim)", 0)
row(G, "stack_trim_max_db", HUB, "number, dB", "0..12", "9", 9)
row(G, "balance_ear_weighted", HUB, "true/false", "-", "false", False)
row(G, "balance_ear_low_adj_db", HUB, "number, dB", "0..12", "6", 6)
row(G, "balance_up_low_db", HUB, "number, dB", "0..6", "0", 0)
row(G, "auto_loudness_match", [tick("gain staging, finishing")], "true/false", "-", "false", False)
row(G, "auto_balance", [tick("gain staging")], "true/false", "-", "false", False)
row(G, "auto_polarity", [tick("gain staging")], "true/false", "-", "false", False)
row(G, "max_loudness_correction_db", [tick("gain staging")], "number, dB", "0..24", "12", 0)
row(G, "master_target_db", [tick("master seat")], "number, dBFS RMS", "-30..-8", "= target_rms_dbfs", -18)
row(G, "master_peak_ceiling_db", [tick("master seat")], "number, dBFS", "-12..0", "-6", -6)
row(G, "rider_up_db", [tick("level rider")], "number, dB", "0..36", "0 (4 with the rider on and no rider key)", 0)
row(G, "rider_down_db", [tick("level rider")], "number, dB", "0..36", "0 (3 with the rider on and no rider key)", 0)
row(G, "rider_gate_db", [tick("level rider")], "number, dBFS", "-90..-30", "-52", -52)

# --- gain_staging (the scorer's copy of the level plan) ---------------------------------------
row("gain_staging/instrument_targets", "<instrument>", [SCORER], "number, dBFS RMS", "-40..6",
    "absent: the scorer's -16", -18, optional=True)

# --- eq ----------------------------------------------------------------------------------------
E = "eq"
row(E + "/instrument_hpf", "<instrument>", [EQ, SCORER, BUILDER], "number, Hz", "15..900", "absent: no high-pass", 20,
    optional=True)
row(E, "hpf_body_share", EQ, "number, share", "0..1", "0.18", 0.18)
row(E, "hpf_floor_hz", EQ, "number, Hz", "20..120", "60", 60)
row(E, "pultec_low_trick", EQ, "object", "-", "absent: no low trick", None)
row(E + "/pultec_low_trick", "instruments", EQ, INST_LIST, "-", "absent: the trick is off", None)
row(E + "/pultec_low_trick", "low_band_above", EQ, "number, share", "0..1", "0.25", 1)
row(E + "/pultec_low_trick", "frequency_hz", EQ, "number, Hz", "20..200", "60", 60)
row(E + "/pultec_low_trick", "boost_db", EQ, "number, dB", "0..6", "2.5", 0)
row(E + "/pultec_low_trick", "atten_db", EQ, "number, dB", "0..6", "1.5", 0)
row(E + "/pultec_low_trick", "atten_freq_hz", EQ, "number, Hz", "40..500", "= frequency_hz x 2.2", 132)
row(E + "/pultec_low_trick", "atten_q", EQ, "number, Q", "0.3..4", "0.7", 0.7)
row(E, "max_cut_db", EQ, "number, dB", "0..12", "6", 0)
row(E, "problem_zones", EQ, "object of zones", "-", "absent: no zone cuts", None)
row(E + "/problem_zones/<zone>", "range", EQ, "[low Hz, high Hz]", "20..20000", "absent: the zone is ignored", None)
row(E + "/problem_zones/<zone>", "skip_for", EQ, INST_LIST, "-", "absent: no instrument skips it", None,
    optional=True)
row(E + "/problem_zones/<zone>", "threshold", [EQ, BUILDER], "number, share", "0..1", "0", 1)
row(E, "air_boost", [EQ, tick("EQ: air scaling")], "object", "-", "absent: no air shelf", None)
row(E + "/air_boost", "instruments", [EQ, tick("EQ: air scaling")], INST_LIST, "-", "absent: no shelf", None)
row(E + "/air_boost", "rolloff_below_hz", EQ, "number, Hz", "1000..20000", "8000", 8000)
row(E + "/air_boost", "vocal_always", EQ, "true/false", "-", "false", False)
row(E + "/air_boost", "gain_db", EQ, "number, dB", "0..6", "2", 0)
row(E + "/air_boost", "min_gain_db", EQ, "number, dB", "0..6", "1", 0)
row(E + "/air_boost", "frequency_hz", EQ, "number, Hz", "6000..18000", "11000", 11000)
row(E + "/instrument_boosts", "<instrument>", [EQ, BUILDER], "list of lifts and cuts", "-", "absent: none",
    lambda boosts: [dict (b, db=0) for b in boosts], optional=True)
row(E + "/instrument_boosts/<instrument>/<n>", "hz", [EQ, BUILDER], "number, Hz (0 or less: ignored)", "20..20000", "0", None)
row(E + "/instrument_boosts/<instrument>/<n>", "db", [EQ, BUILDER], "number, dB (positive lifts)", "-12..6", "0", None)
row(E + "/instrument_boosts/<instrument>/<n>", "q", [EQ, BUILDER], "number, Q", "0.3..10", "1", None)
row(E + "/instrument_boosts/<instrument>/<n>", "skip_if_energy_above", EQ, "number, share (lifts only)", "0..1",
    "0.3", None, optional=True)
row(E, "vocal_body_scoop_hz", VCHAIN, "number, Hz", "100..800", "280", 280)
row(E, "vocal_body_scoop_db", VCHAIN, "number, dB", "-6..0", "-1.5", 0)
row(E, "vocal_body_scoop_q", VCHAIN, "number, Q", "0.3..4", "1", 1)
row(E, "resonance", [tick("book readings")], "object", "-", "absent: tamer off", None)
row(E + "/resonance", "enabled", [tick("book readings")], "true/false", "-", "false", False)
row(E + "/resonance", "strength", [tick("book readings")], "number, 0..1", "0..1", "0.35 when enabled", 0)
row(E + "/resonance", "vocal_strength", [tick("book readings")], "number, 0..1", "0..1", "= strength", 0)
row(E + "/resonance", "max_cut_db", [tick("book readings")], "number, dB", "0..12", "6", 0)
row(E + "/resonance", "q", [tick("book readings")], "number, Q", "0.3..30", "4", 4)
row(E + "/resonance", "threshold_db", [tick("book readings")], "number, dB", "-30..0", "-8", -8)
row(E + "/resonance", "freqs_hz", [tick("book readings")], "list of numbers, Hz", "20..20000", "absent: none fixed",
    None)
row(E + "/resonance", "clean_vocal_strength", [tick("book readings")], "number, 0..1", "0..1", "0.35", 0)
row(E, "ring_hunt", [tick("ring cuts")], "object", "-", "absent: every key its default", None)
row(E + "/ring_hunt", "enabled", [tick("ring cuts")], "true/false", "-", "true", False)
row(E + "/ring_hunt", "min_excess_db", [tick("ring cuts")], "number, dB", "1..20", "4", 4)
row(E + "/ring_hunt", "min_persistence", [tick("ring cuts")], "number, 0..1", "0..1", "0.55", 0.55)
row(E + "/ring_hunt", "max_rings", [tick("ring cuts")], "number, count", "0..10", "2", 0)
row(E + "/ring_hunt", "min_hz", [tick("ring cuts")], "number, Hz", "20..20000", "120", 120)
row(E + "/ring_hunt", "max_hz", [tick("ring cuts")], "number, Hz", "20..20000", "9000", 9000)
row(E + "/ring_hunt", "max_cut_db", [tick("ring cuts")], "number, dB", "0..12", "6", 0)
row(E + "/ring_hunt", "cut_per_excess_db", [tick("ring cuts")], "number, dB per dB", "0..2", "0.6", 0)
row(E + "/ring_hunt", "cut_floor_db", [tick("ring cuts")], "number, dB", "0..6", "1.5", 0)
row(E + "/ring_hunt", "min_cut_db", [tick("ring cuts")], "number, dB", "0..6", "0.5", 0.5)
row(E + "/ring_hunt", "q_min", [tick("ring cuts")], "number, Q", "0.5..30", "4", 4)
row(E + "/ring_hunt", "q_max", [tick("ring cuts")], "number, Q", "0.5..30", "14", 14)
row(E + "/ring_hunt", "skip_below_hpf", [tick("ring cuts")], "true/false", "-", "true", True)
row(E, "bright_low_hz", [tick("EQ: brightness dial, master tone")], "number, Hz", "1000..12000", "4200", 4200)
row(E, "bright_high_hz", [tick("EQ: brightness dial, master tone")], "number, Hz", "2000..18000", "9000", 9000)
row(E, "analog_top", [tick("EQ hand-over, master tone, loop path")], "true/false", "-", "false", False)

# --- compression -------------------------------------------------------------------------------
C = "compression"
row(C, "skip_if_crest_below", COMP, "number, dB", "0..30", "6", 6)
row(C, "skip_if_dynamic_range_below", COMP, "number, dB", "0..30", "6", 6)
row(C, "profile_for", [COMP, BUILDER], "object: instrument -> profile name", "-",
    "absent: the built-in choice", None)
row(C + "/profile_for", "<instrument>", [COMP, BUILDER], "text: a profile name, or off/none/bypass/skip",
    "-", "absent: not compressed (when profile_for exists)", None, optional=True)
row(C, "profiles", [COMP, BUILDER], "object of profiles", "-", "absent: every profile key its default",
    None)
row(C + "/profiles/<profile>", "ratio", [COMP, BUILDER], "text \"a:b\"", "1..20", "\"2:1\"", "1:1")
row(C + "/profiles/<profile>", "attack_ms", [COMP, BUILDER], "number, ms", "0.05..100", "20", 20)
row(C + "/profiles/<profile>", "release_ms", [COMP, BUILDER], "number, ms, or \"auto\"", "0.5..800",
    "150, automatic release off", 150)
row(C + "/profiles/<profile>", "knee_db", COMP, "number, dB", "0..24", "= the section's knee_db", 0)
row(C, "parallel_comp_for", [COMP, later("processor: parallel dial"), tick("compression")], INST_LIST, "-",
    "absent: kick, snare, drums", None)
row(C, "parallel_comp_min_crest", COMP, "number, dB", "0..30", "15", 15)
row(C, "parallel_target_gr_db", COMP, "number, dB", "0..20", "7", 0)
row(C, "parallel_mix_pct", [COMP, tick("compression")], "number, percent", "0..100", "50 (rules); 65 (tick)", 0)
row(C, "target_gr_db", COMP, "number, dB", "0..20", "4", 0)
row(C, "full_grip_at_crest", COMP, "number, dB", "0..40", "14", 14)
row(C, "knee_db", COMP, "number, dB", "0..24", "0", 0)
row(C, "auto_release_fast_ratio", COMP, "number, ratio", "0.05..1", "0.35", 0.35)
row(C, "auto_release_slow_ratio", COMP, "number, ratio", "1..10", "2.5", 2.5)
row(C, "auto_release_window_ms", COMP, "number, ms", "10..5000", "400", 400)
row(C, "punch_drive", [tick("compression")], "object", "-", "absent: every key its default", None)
row(C + "/punch_drive", "ratio_up", [tick("compression")], "number, factor per dial", "0..4", "1.4", 1.4)
row(C + "/punch_drive", "threshold_down_db", [tick("compression")], "number, dB per dial", "0..40", "20", 20)
row(C + "/punch_drive", "attack_cap_ms", [tick("compression")], "number, ms", "0.05..100", "15", 15)
row(C + "/punch_drive", "gr_up_db", [tick("compression")], "number, dB per dial", "0..20", "10", 10)
row(C + "/punch_drive", "ratio_down", [tick("compression")], "number, factor per dial", "0..1", "0.6", 0.6)
row(C, "bus_mode", [tick("compression")], "object", "-", "absent: every key its default", None)
row(C + "/bus_mode", "max_ratio", [tick("compression")], "number, ratio", "1..20", "2.2", 2.2)
row(C + "/bus_mode", "min_attack_ms", [tick("compression")], "number, ms", "0.05..100", "30", 30)
row(C + "/bus_mode", "min_release_ms", [tick("compression")], "number, ms", "0.5..800", "150", 150)
row(C + "/bus_mode", "max_gr_db", [tick("compression")], "number, dB", "0..20", "2.5", 2.5)
row(C, "vocal_fet_catch", [tick("vocal catch")], "object", "-", "absent: every key its default", None)
for k, kind, rng, d, n in [("ratio", "number, ratio", "1..20", "4", 1), ("attack_ms", "number, ms", "0.05..100", "1", 1),
                           ("release_ms", "number, ms", "0.5..800", "60", 60), ("target_gr", "number, dB", "0..20", "3", 0),
                           ("mix_pct", "number, percent", "0..100", "100", 100),
                           ("threshold_over_rms", "number, dB", "-20..30", "1", 30)]:
    row(C + "/vocal_fet_catch", k, [tick("vocal catch")], kind, rng, d, n)
row(C, "vocal_parallel_crush", [tick("vocal catch")], "object (a non-empty value switches the stage on)", "-",
    "absent: no parallel crush", None)
for k, kind, rng, d, n in [("ratio", "number, ratio", "1..20", "8", 1), ("attack_ms", "number, ms", "0.05..100", "3", 3),
                           ("release_ms", "number, ms", "0.5..800", "100", 100), ("target_gr", "number, dB", "0..30", "6", 0),
                           ("mix_pct", "number, percent", "0..100", "22", 0),
                           ("threshold_under_rms", "number, dB", "-20..30", "4", 0)]:
    row(C + "/vocal_parallel_crush", k, [tick("vocal catch")], kind, rng, d, n)
row(C, "loop_glue", [tick("loop path")], "object", "-", "absent: every key its default", None)
for k, kind, rng, d, n in [("hpf_hz", "number, Hz", "15..200", "24", 20), ("ratio", "number, ratio", "1..20", "2", 1),
                           ("attack_ms", "number, ms", "0.05..100", "30", 30), ("release_ms", "number, ms", "0.5..800", "250", 250),
                           ("target_gr_db", "number, dB", "0..20", "1.5", 0)]:
    row(C + "/loop_glue", k, [tick("loop path")], kind, rng, d, n)

# --- saturation --------------------------------------------------------------------------------
S = "saturation"
row(S, "tape_if_crest_above", SAT, "number, dB", "0..60", "18", 60)
row(S, "tube_for", SAT, INST_LIST, "-", "absent: no tube by this test", None)
row(S, "tube_if_low_energy_above", SAT, "number, share", "0..1", "0.3", 1)
row(S, "vocal_tube", [SAT, tick("saturation")], "true/false", "-", "false", False)
row(S, "vocal_tube_if_body_below", SAT, "number, share", "0..1", "0.35", 0)
row(S, "console_warmth_enabled", [SAT, BUILDER], "true/false", "-", "false", False)
row(S, "console_always", SAT, "true/false", "-", "false", False)
row(S, "console_skip_if_crest_below", SAT, "number, dB", "0..30", "8", 8)
row(S, "warmth_low_mid_db", [tick("EQ: warmth band"), BUILDER], "number, dB", "-6..6", "0", 0)
row(S, "warmth_low_mid_hz", [tick("EQ: warmth band, master tone")], "number, Hz", "80..800", "250", 250)
row(S, "saturate_above_hz", [tick("saturation")], "number, Hz (1 or less: whole band)", "0..1000", "0", 0)
row(S, "vocal_air_exciter", [tick("saturation")], "object", "-", "absent: no exciter", None)
row(S + "/vocal_air_exciter", "instruments", [tick("saturation")], INST_LIST, "-", "absent: no exciter", None)
row(S + "/vocal_air_exciter", "hz", [tick("saturation")], "number, Hz", "1000..16000", "7000", 7000)
row(S + "/vocal_air_exciter", "drive", [tick("saturation")], "number", "0.1..32", "3", 0.1)
row(S + "/vocal_air_exciter", "mix", [tick("saturation")], "number, share", "0..0.5", "0.12", 0)

# --- deesser -----------------------------------------------------------------------------------
D = "deesser"
row(D, "targets", [DEESS, BUILDER], "object: instrument -> target", "-", "absent: de-esser off", None)
for k, kind, rng, dflt, n in [("frequency_hz", "number, Hz", "2000..12000", "7000", 7000),
                              ("threshold_db", "number, dBFS", "-60..0", "-22", -22),
                              ("ratio", "number, ratio", "1..20", "4", 1), ("range_db", "number, dB", "0..10", "6", 0)]:
    row(D + "/targets/<instrument>", k, [DEESS] + ([BUILDER] if k == "range_db" else []), kind, rng,
        dflt, n)
row(D, "min_hz", [tick("de-essing")], "number, Hz", "1000..12000", "2000", 2000)
row(D, "max_hz", [tick("de-essing")], "number, Hz", "2000..16000", "12000", 12000)

# --- transient ---------------------------------------------------------------------------------
T = "transient"
row(T, "enabled", TRANS, "true/false", "-", "false", False)
row(T, "instruments", TRANS, INST_LIST, "-", "absent: the shaper is off", None)
row(T, "attack", TRANS, "number, percent of 12 dB", "-30..30", "-20", 0)
row(T + "/attack_by", "<instrument>", TRANS, "number, percent of 12 dB", "-30..30", "absent: attack", 0, optional=True)
row(T, "release", TRANS, "number", "-30..30", "0 (none)", 0)

# --- pitch_correction --------------------------------------------------------------------------
P = "pitch_correction"
row(P, "lead_retune_speed_ms", [PITCH, BUILDER], "number, ms", "1..400", "20", 400)
row(P, "lead_humanize_pct", [PITCH, BUILDER], "number, percent", "0..100", "20", 100)
row(P, "backing_retune_speed_ms", PITCH, "number, ms", "1..400", "8", 400)
row(P, "backing_humanize_pct", PITCH, "number, percent", "0..100", "5", 100)
row(P, "lead_amount_pct", [tick("pitch correction")], "number, percent", "0..100", "0 (off)", 0)
row(P, "backing_amount_pct", [tick("pitch correction")], "number, percent", "0..100", "0 (off)", 0)

# --- sends -------------------------------------------------------------------------------------
SE = "sends"
row(SE, "send_map", [SEND, BUILDER], "object: instrument -> sends", "-", "absent: no sends", None)
for k, what in [("plate", "plate reverb"), ("hall", "hall reverb"), ("room", "room reverb"), ("slap", "echo")]:
    row(SE + "/send_map/<instrument>", k, [SEND, tick("variants")] + ([BUILDER] if k in ("plate", "slap") else []), "number, dB (null: never, under every genre)",
        "-80..0", "absent: no %s" % what, -60, optional=True)
row(SE + "/send_map/<instrument>", "duck", SEND, "number, 0..1", "0..1", "absent: 0", 0, optional=True)
row(SE, "ask_the_recording", SEND, "true/false", "-", "true", False)
row(SE, "dry_crest_db", SEND, "number, dB", "0..40", "18", 18)
row(SE, "wet_crest_db", SEND, "number, dB", "0..40", "10", 10)
row(SE, "max_ask_pull_db", SEND, "number, dB", "0..40", "24", 0)
row(SE, "override_refusals", [tick("variants")], "true/false (in a patch only)", "-", "false", False, optional=True)
row(SE, "dry_span_db", [tick("sends")], "number, dB", "0..60", "30", 30)
row(SE, "wet_span_db", [tick("sends")], "number, dB", "0..60", "12", 12)
row(SE, "texture_dry_db", [tick("sends")], "number, dB", "0..40", "0", 0)
row(SE, "dry_instruments", [tick("sends")], INST_LIST, "-", "absent: none", None)
row(SE, "scale_by_dryness", [tick("sends")], "true/false", "-", "false", False)
row(SE, "dryness_max_cut_db", [tick("sends")], "number, dB", "0..40", "18", 0)
row(SE, "bleed_send_cut_db", [tick("sends")], "number, dB", "0..40", "0", 0)
row(SE, "shared_space", [tick("sends")], "text", "one of: plate, hall, room", "\"plate\"", "plate")
row(SE, "wet_trim_db", [tick("sends")], "number, dB", "-24..12", "0", 0)
row(SE, "stack_fan_db", [tick("sends")], "number, dB", "0..6", "1.6", 0)
row(SE, "live_dry_db", [tick("sends")], "number, dB", "0..40", "24", 0)
row(SE, "delay_sync", [tick("send knobs")], "text", "one of: , 1/4, 1/8d, 1/8, 1/16", "\"\" (free echo time)", "")
row(SE, "reverb_character", [tick("reverb character")], "object of types", "-", "absent: the built-in characters", None)
for k, d in [("size", "hall 0.85, room 0.45, plate 0.7"), ("damping", "hall 0.35, room 0.55, plate 0.4"),
             ("width", "hall 1, room 0.85, plate 1")]:
    row(SE + "/reverb_character/<type>", k, [tick("reverb character")], "number, 0..1", "0..1", d, None)
row(SE, "reverb_tail_hpf_hz", [tick("reverb character")], "number, Hz", "20..1000", "300", 20)
row(SE, "duck_attack_ms", [tick("reverb character")], "number, ms", "0.5..200", "5", 5)
row(SE, "duck_release_ms", [tick("reverb character")], "number, ms", "10..2000", "250", 250)
row(SE, "predelay_ms", [tick("reverb character")], "number, ms", "0..45", "22", 0)
row(SE, "predelay_ms_2", [tick("reverb character")], "number, ms", "0..45", "= predelay_ms", 0)
row(SE, "slap_l_ms", [tick("reverb character")], "number, ms", "1..1000", "90 (both slap keys or none)", 90)
row(SE, "slap_r_ms", [tick("reverb character")], "number, ms", "1..1000", "110 (both slap keys or none)", 110)
row(SE, "slap_feedback_pct", [tick("reverb character")], "number, percent", "0..90", "8", 0)

# --- stereo ------------------------------------------------------------------------------------
ST = "stereo"
row(ST + "/pan_magnitude", "<instrument>", [PAN, SCORER, tick("pan trace")], "number, 0..1 (above 1: percent)",
    "0..1", "absent: centre, free to move; present 0: pinned to the centre", 0, optional=True)
row(ST, "named_side_magnitude", PAN, "number, 0..1", "0..1", "0.6", 0)
row(ST + "/name_position", "<pattern>", PAN, "number, -1..1 (beyond: percent)", "-1..1", "absent: none", 0, optional=True)
row(ST + "/pan_position", "<instrument>", PAN, "number, -1..1 (beyond: percent)", "-1..1", "absent: none", 0,
    optional=True)
row(ST, "bv_pan_tiers", PAN, "list of numbers, 0..1", "0..1", "0.45, 0.75, 0.9, 1.0", None)
row(ST + "/side_hints", "<pattern>", PAN, "number, side factor", "-1..1", "absent: none", 0, optional=True)
row(ST, "stack_pan_step", HUB, "number, pan", "0..0.5", "0.1", 0)
row(ST, "stack_pan_edge", HUB, "number, pan", "0..1", "0.85", 0.85)
row(ST, "width_pct", [tick("width")], "number, percent", "0..200", "100", 100)
row(ST, "widen_instruments", [tick("width")], INST_LIST, "-", "absent: none", None)
row(ST, "narrow_widen_below", [tick("width")], "number, 0..1", "0..1", "0.2", 0.2)
row(ST, "very_wide_above", [tick("width")], "number, 0..1", "0..1", "0.85", 0.85)
row(ST, "mono_low_below_hz", [tick("mid/side")], "number, Hz (0: off)", "0..200", "0", 0)
row(ST, "mono_lock_hz", [tick("mid/side")], "number, Hz", "40..200", "200", 200)
row(ST + "/pad_side_air", "frequency_hz", [tick("mid/side")], "number, Hz", "2000..18000", "10000", 10000)
row(ST + "/pad_side_air", "gain_db", [tick("mid/side")], "number, dB", "0..18", "2", 0)
row(ST + "/autopan", "rate_hz", [later("processor: pan sweep")], "number, Hz", "0.01..4", "0.15", 0.15)
row(ST + "/autopan", "sweep_depth", [later("processor: pan sweep")], "number, 0..1", "0..1", "0.6", 0)
row(ST, "stereo_pan_scale", [later("processor: panner")], "number, 0..1", "0..1", "0.6", 1)

# --- hub: roles, seats, depth, separation, declash ---------------------------------------------
row("roles", "<instrument>", HUB, "text: a seat role", "one of: lead, foundation, rhythm, percussion, texture, harmony",
    "absent: no role", None, optional=True)
RP = "role_positions/<role>"
row(RP, "depth_db", HUB, "number, dB below the reference", "-24..0", "0", 0)
row(RP, "priority", HUB, "number", "0..10", "lead 5, foundation 4, rhythm 3, percussion 2, texture 1, other 0", None)
row(RP, "pin_center", HUB, "true/false", "-", "false", False)
row(RP, "lane", HUB, "text", "one of: low, low_mid, mid, high_mid, high", "absent: no lane", None, optional=True)
SP = "separation"
row(SP, "min_level_db", HUB, "number, dB", "-120..0", "-118", -118)
row(SP, "pan_thresh", HUB, "number, pan", "0..1", "0.15", 0.15)
row(SP, "pan_push", HUB, "number, pan (0: off)", "0..1", "0", 0)
row(SP, "max_pan", HUB, "number, pan", "0..1", "0.9", 0.9)
row(SP, "carve_db", HUB, "number, dB (0: off)", "0..12", "0", 0)
row(SP, "carve_q", [tick("EQ: carve")], "number, Q", "0.3..10", "1", 1)
DH = "depth_hierarchy"
row(DH, "allow_push_up", HUB, "true/false", "-", "false", False)
row(DH, "max_trim", HUB, "number, dB", "0..24", "2.5", 0)
row(DH, "max_push_up", HUB, "number, dB", "0..12", "0", 0)
row(DH, "<family>", HUB, "number, dB", "-24..6", "vocals 0, drums -1, bass -1, instruments -4, unknown -2", None,
    optional=True)
row(DH, "darken_hz", [tick("EQ: depth")], "number, Hz", "1000..16000", "6500", 6500)
row(DH, "darken_max_db", [tick("EQ: depth")], "number, dB", "0..12", "4", 0)
row("declash", "clash_instruments", HUB, INST_LIST, "-", "absent: none", None)
for k, kind, rng, d, n in [("cut_center_hz", "number, Hz", "200..10000", "1500", 1500), ("cut_db", "number, dB", "0..12", "2.5", 0),
                           ("cut_q", "number, Q", "0.3..10", "1.2", 1.2),
                           ("add_high_hz", "number, Hz", "2000..18000", "10000", 10000),
                           ("add_high_db", "number, dB", "0..6", "1.5", 0)]:
    row("declash", k, [tick("EQ: declash")], kind, rng, d, n)

# --- vocal_cleanup -----------------------------------------------------------------------------
V = "vocal_cleanup"
for k, kind, rng, d, n in [("by_ear", "number (below 0.5: one depth for everything)", "0..1", "1", 1),
                           ("steady_spread_db", "number, dB", "0..60", "8", 8), ("wash_spread_db", "number, dB", "0..60", "22", 22),
                           ("shallow_depth_db", "number, dB", "0..60", "14", 14), ("deep_depth_db", "number, dB", "0..80", "34", 34),
                           ("name_nudge", "number, 0..1", "0..1", "0.15", 0.15), ("steady_scale", "number, 0..1", "0..1", "1", 1),
                           ("wash_scale", "number, 0..1", "0..1", "0.12", 0.12),
                           ("wash_sensitivity_scale", "number, 0..1", "0..1", "0.55", 0.55),
                           ("quiet_scale", "number, 0..1", "0..1", "1", 1), ("quiet_floor_db", "number, dBFS", "-120..0", "-78", -78),
                           ("loud_floor_db", "number, dBFS", "-120..0", "-48", -48)]:
    row(V + "/depth", k, CLEAN, kind, rng, d, n)
for sub, k, kind, rng, d, n in [("denoise", "reduction_db", "number, dB", "0..40", "14", 0),
                                ("denoise", "sensitivity", "number", "0..4", "1.5", 1.5),
                                ("demud", "freq_hz", "number, Hz", "80..1000", "300", 300),
                                ("demud", "cut_db", "number, dB", "0..12", "2.5", 0),
                                ("demud", "q", "number, Q", "0.3..10", "1", 1),
                                ("level", "target_rms_dbfs", "number, dBFS RMS", "-40..-6", "-18", -18),
                                ("level", "peak_ceiling_dbfs", "number, dBFS", "-24..0", "-1", -1),
                                ("level", "ride_window_ms", "number, ms", "5..1000", "80", 80),
                                ("level", "ride_strength", "number, 0..1", "0..1", "0.6", 0)]:
    row(V + "/" + sub, k, [tick("clean-up")], kind, rng, d, n)
for k, kind, rng, d, n in [("deplosive", "number (above 0.5: on)", "0..1", "1", 0), ("deplosive_strength", "number, 0..1", "0..1", "0.6", 0),
                           ("declip", "number (above 0.5: on)", "0..1", "1", 0), ("declip_strength", "number, 0..1", "0..1", "1", 0),
                           ("edit_fade_ms", "number, ms", "0..50", "0", 0), ("deharsh", "number (above 0.5: on)", "0..1", "1", 0),
                           ("deharsh_hz", "number, Hz", "1000..16000", "5000", 5000),
                           ("deharsh_amount", "number, 0..1", "0..1", "0.5", 0),
                           ("deharsh_threshold_db", "number, dB", "-24..0", "-6", 0)]:
    row(V, k, [tick("clean-up")], kind, rng, d, n)

# --- noise_gate --------------------------------------------------------------------------------
N = "noise_gate"
row(N, "enabled", [tick("gain staging: gentle gate")], "true/false", "-", "false", False)
for k, kind, rng, d, n in [("vocal_above_floor_db", "number, dB", "0..24", "16", 0),
                           ("drum_above_floor_db", "number, dB", "0..24", "= inst_above_floor_db", 0),
                           ("inst_above_floor_db", "number, dB", "0..24", "5", 0),
                           ("hold_ms", "number, ms", "0..1000", "200", 200), ("open_ms", "number, ms", "0.1..100", "5", 5),
                           ("close_ms", "number, ms", "1..2000", "90", 90),
                           ("bleed_kick_hz", "number, Hz", "40..4000", "170", 170),
                           ("bleed_snare_hz", "number, Hz", "40..4000", "420", 420),
                           ("bleed_kick_db", "number, dB", "0..24", "0", 0), ("bleed_snare_db", "number, dB", "0..24", "0", 0),
                           ("bleed_own_floor", "number", "0.02..2", "0.12", 0.12),
                           ("bleed_hold_ms", "number, ms", "0..2000", "350", 350)]:
    row(N, k, [tick("noise gate")], kind, rng, d, n)
row(N, "range_db", [tick("noise gate, stage gate"), "live desk"], "number, dB", "0..100", "60 (gate); 0 (stage)", 0)

# --- situation_modes/stage_live ----------------------------------------------------------------
SL = "situation_modes/stage_live"
row(SL + "/lanes/<lane>", "floor_db", [tick("stage gate")], "number, dBFS", "-60..0",
    "vocal -20, drums -22, bass -22, other -28", None)
row(SL + "/lanes/<lane>", "ceiling_db", [tick("stage gate")], "number, dBFS", "-60..0",
    "vocal -9, drums -7, bass -6, other -4", None)
row(SL, "range_db", [tick("stage gate"), "live desk"], "number, dB", "0..100", "= noise_gate range_db", 0)
row(SL, "bleed_gate_drum_db", [tick("stage gate")], "number, dB", "-60..0", "-16", -16)
row(SL, "bleed_gate_other_db", [tick("stage gate")], "number, dB", "-60..0", "-30", -30)
for k, kind, rng, d, n in [("vocal_above_floor_db", "number, dB", "0..24", "4", 0), ("inst_above_floor_db", "number, dB", "0..24", "6", 0),
                           ("vocal_range_db", "number, dB", "0..100", "6", 0), ("range_db", "number, dB", "0..100", "12", 0)]:
    row(SL + "/noise_gate", k, [tick("noise gate")], kind, rng, d, n)
row(SL + "/calm", "rider_scale", [tick("noise gate: calm")], "number, 0..1", "0..1", "1", 1)
row(SL + "/calm", "duck_scale", [tick("noise gate: calm")], "number, 0..1", "0..1", "1", 1)
row(SL + "/calm", "servo_freeze", [tick("noise gate: calm")], "true/false", "-", "false", False)
row(SL + "/vocal", "max_ratio", [tick("compression")], "number, ratio", "1..20", "2.5", 20)
row(SL + "/vocal", "min_attack_ms", [tick("compression")], "number, ms", "0.05..100", "12", 0.05)
row(SL + "/vocal", "max_gr_db", [tick("compression")], "number, dB", "0..20", "3", 20)
row(SL, "max_ratio", [tick("compression")], "number, ratio", "1..20", "2", 20)
row(SL, "min_attack_ms", [tick("compression")], "number, ms", "0.05..100", "25", 0.05)
row(SL, "max_gr_db", [tick("compression")], "number, dB", "0..20", "2", 20)

# --- studio, sidechain, master glue, multiband, session glue, finish, tone --------------------
row("grouping", "min_tracks_for_bus", [later("studio: bus grouping")], "number, count", "2..8", "2", 2)
row("sidechain", "gr_db", [tick("kick duck"), BUILDER], "number, dB", "0..24", "6", 0)
row("sidechain", "enabled", [tick("kick duck"), later("processor: why-quiet")], "true/false", "-", "true", False)
row("sidechain", "freq_below_hz", [tick("kick duck")], "number, Hz", "20..400", "120", 120)
MG = "master_glue"
row(MG, "enabled", [tick("master loudness"), later("processor: readout"), BUILDER], "true/false", "-",
    "true (false without the section)", False)
for k, kind, rng, d, n in [("damping", "number, 0..1", "0..1", "0.55", 0.55), ("width", "number, 0..1", "0..1", "0.9", 0.9),
                           ("decay_s", "number, s", "0..1.2", "0.5", 0.5), ("hpf_hz", "number, Hz", "50..500", "200", 200)]:
    row(MG, k, [tick("master loudness")], kind, rng, d, n)
row(MG, "wet_db", [tick("master loudness"), later("processor: readout"), BUILDER], "number, dB", "-60..0",
    "-22", -60)
MB = "multiband"
row(MB, "engage_over_db", [tick("multiband, master loudness")], "number, dB", "-100..24", "3", 3)
row(MB, "ratio", [tick("master loudness")], "number, ratio", "1..20", "2", 1)
row(MB + "/master", "enabled", [tick("master loudness")], "true/false", "-", "false", False)
for k, kind, rng, d, n in [("low_hi_hz", "number, Hz", "40..500", "150", 150), ("low_gr_db", "number, dB", "0..12", "2", 0),
                           ("low_attack_ms", "number, ms", "0.1..500", "25", 25), ("low_release_ms", "number, ms", "1..2000", "30", 30),
                           ("presence_lo_hz", "number, Hz", "200..5000", "800", 800),
                           ("presence_hi_hz", "number, Hz", "1000..12000", "5000", 5000),
                           ("presence_gr_db", "number, dB", "0..12", "2", 0),
                           ("presence_attack_ms", "number, ms", "0.1..500", "15", 15),
                           ("presence_release_ms", "number, ms", "1..2000", "15", 15),
                           ("high_lo_hz", "number, Hz", "2000..16000", "7000", 7000), ("high_gr_db", "number, dB", "0..12", "1", 0),
                           ("high_attack_ms", "number, ms", "0.1..500", "8", 8), ("high_release_ms", "number, ms", "1..2000", "8", 8)]:
    row(MB + "/master", k, [tick("master loudness")], kind, rng, d, n)
for k, kind, rng, d, n in [("lo_hz", "number, Hz", "0..20000", "0", 0), ("hi_hz", "number, Hz", "20..20000", "20000", 20000),
                           ("mode", "text", "one of: level, lift", "\"level\"", "level"),
                           ("makeup_db", "number, dB", "-12..12", "0", 0),
                           ("attack_ms", "number, ms", "0.1..500", "20", 20), ("release_ms", "number, ms", "1..2000", "30", 30)]:
    row(MB + "/jobs/<instrument>", k, [tick("multiband")] + ([BUILDER] if k == "makeup_db" else []), kind,
        rng, d, n)
row(MB + "/jobs/<instrument>", "gr_db", [tick("multiband"), BUILDER], "number, dB (level mode)", "0..12",
    "2 (read in level mode only)", 0, optional=True)
SG = "session_glue"
for k, kind, rng, d, n in [("dense_ratio", "number, ratio", "1..10", "2.5", 1), ("light_ratio", "number, ratio", "1..10", "2", 1),
                           ("drum_attack_ms", "number, ms", "0.1..100", "20", 30), ("vocal_attack_ms", "number, ms", "0.1..100", "30", 30),
                           ("base_gr_db", "number, dB", "0..12", "1.5", 0), ("dense_gr_add_db", "number, dB", "0..6", "0.5", 0),
                           ("dense_track_count", "number, count", "1..64", "8", 8),
                           ("dense_gr_track_count", "number, count", "1..64", "6", 6),
                           ("min_release_ms", "number, ms", "10..2000", "450", 450)]:
    row(SG, k, [tick("master glue and tone")], kind, rng, d, n)
row("finish_targets", "say_if_squashed", [tick("master loudness")], "true/false", "-", "false", False)
row("finish_targets", "bright_lo", [tick("master loudness")], "number, top share", "0..1", "0", 0)
row("finish_targets", "bright_hi", [tick("master loudness")], "number, top share", "0..1", "1", 1)
TT = "tone_targets"
row(TT, "enabled", [tick("tone ceilings")], "true/false", "-", "false", False)
row(TT + "/ceilings/<instrument>", "<band>", [tick("tone ceilings")], "number, share", "0..1", "absent: no ceiling", None,
    optional=True)
row(TT + "/zone_centers_hz", "<band>", [tick("tone ceilings")], "number, Hz", "20..20000", "absent: 0 (no cut)", None,
    optional=True)
row(TT, "_no_target_on_purpose", [tick("tone ceilings")], INST_LIST, "-", "absent: none", None)
row(TT, "max_cut_db", [tick("tone ceilings")], "number, dB", "0..12", "3", 0)
row(TT, "margin", [tick("tone ceilings")], "number, factor", "1..4", "1.3", 1.3)

# --- automation, allocation, auto_correct, small engines ---------------------------------------
A = "automation"
for k, kind, rng, d, n in [("energy_range_db", "number, dB", "0..24", "6", 0), ("density_weight", "number, 0..1", "0..1", "0.5", 0),
                           ("volume_ride_db", "number, dB", "0..12", "0", 0), ("width_amount", "number, share", "0..2", "0.25", 0),
                           ("fx_send_db", "number, dB", "0..12", "3", 0)]:
    row(A, k, [tick("automation, sends")], kind, rng, d, n)
for k, kind, rng, d, n in [("depth_ms", "number, ms", "0..40", "4", 0), ("rate_hz", "number, Hz", "0.02..20", "0.9", 0.9),
                           ("bloom_floor", "number, share", "0..1", "0.4", 0), ("bloom_span", "number, share", "0..1", "0.6", 0),
                           ("wet_ceiling", "number, share", "0..1.5", "0.8", 0), ("wet_add_pct", "number, percent", "0..100", "12", 0)]:
    row(A + "/bv_chorus", k, [tick("doubler")], kind, rng, d, n)
row(A + "/delay_throw", "boost_db", [tick("sends")], "number, dB", "-120..24", "9", -120)
row(A + "/delay_throw", "hold_ms", [tick("sends")], "number, ms", "0..5000", "600", 0)
row("allocation", "<instrument>", [tick("EQ: allocation")], "number, Hz", "20..20000", "absent: none", None, optional=True)
row("allocation", "competitors_cut_db", [tick("EQ: allocation")], "number, dB", "0..6", "1", 0)
row("auto_correct", "max_crush_db", [tick("auto-correction")], "number, dB", "0..30", "6", 30)
row("auto_correct", "max_added_top_db", [tick("auto-correction")], "number, dB", "0..30", "3", 30)
BE = "bass_enhance"
row(BE, "enabled", [tick("bass enhance"), BUILDER], "true/false", "-", "false", False)
row(BE, "only_for", [tick("bass enhance")], INST_LIST, "-", "absent: never on", None)
row(BE, "source_lo_hz", [tick("bass enhance")], "number, Hz", "10..500", "40", 40)
row(BE, "source_hi_hz", [tick("bass enhance")], "number, Hz", "20..1000", "120", 120)
row(BE, "mix", [tick("bass enhance"), BUILDER], "number, share", "0..0.6", "0.15", 0)
BC = "breath_control"
row(BC, "enabled", [tick("breath control"), later("processor: why-quiet")], "true/false", "-", "false", False)
row(BC, "reduce_db", [tick("breath control"), BUILDER], "number, dB", "0..18", "7", 0)
row(BC, "sensitivity", [tick("breath control")], "number, 0..1", "0..1", "0.5", 0.5)
HD = "harmonic_duck"
row(HD, "dip_db", [tick("harmonic duck")], "number, dB (sign ignored)", "-36..0", "-2.5", 0)
row(HD, "hz", [tick("harmonic duck")], "number, Hz", "300..8000", "2200", 2200)
row(HD, "lo", [tick("harmonic duck")], "number", "0.0001..1", "0.02", 0.02)
row(HD, "hi", [tick("harmonic duck")], "number", "0.0001..1", "0.1", 0.1)
DQ = "dynamic_eq"
row(DQ, "enabled", [tick("dynamic EQ")], "true/false", "-", "false", False)
row(DQ, "only_for", [tick("dynamic EQ")], INST_LIST, "-", "absent: every instrument", None)
row(DQ, "bands", [tick("dynamic EQ")], "list of bands (six at most)", "-", "absent: off", None)
for k, kind, rng, d in [("freq_hz", "number, Hz", "20..20000", "300"), ("q", "number, Q", "0.3..10", "1.4"),
                        ("threshold_db", "number, dB", "-24..24", "6"), ("max_cut_db", "number, dB", "0..12", "3"),
                        ("attack_ms", "number, ms", "0.1..500", "8"), ("release_ms", "number, ms", "1..2000", "90")]:
    row(DQ + "/bands/<n>", k, [tick("dynamic EQ")], kind, rng, d, None)
row(DQ, "gate_db", [tick("dynamic EQ")], "number, dBFS", "-90..0", "-42", -42)
row("dehum", "strength", [tick("de-hum")], "number, 0..1", "0..1", "0.5", 0.5)
row("parallel_sat", "amount_pct", [tick("parallel saturation"), BUILDER], "number, dial 0..200",
    "0..200", "0", 0)
row("plugin_jobs/<instrument>/<job>", "id", [tick("plug-in jobs")], "text", "-", "\"\"", None, optional=True)
row("plugin_jobs/<instrument>/<job>", "format", [tick("plug-in jobs")], "text", "-", "\"\"", None, optional=True)
row("plugin_jobs/<instrument>/<job>", "name", [tick("plug-in jobs")], "text", "-", "\"\"", None, optional=True)
row("plugin_jobs/<instrument>/<job>/set", "<param>", [tick("plug-in jobs")], "any", "-", "absent: nothing set", None,
    optional=True)

# --- plug-in chain vocabulary ------------------------------------------------------------------
SM = "seld_moves_for_plugin"
row(SM, "vocal_multistage_comp", [tick("vocal catch")], "any (its presence switches the catch on)", "-", "absent: no catch",
    None)
row(SM, "pad_mid_side", [tick("mid/side")], "any (its presence gives pads side air)", "-", "absent: no pad side air", None)
MX = SM + "/mixbus_extras"
row(MX, "console_emulation", [tick("master colour")], "true/false", "-", "true", False)
row(MX, "tape_saturation", [tick("master colour")], "true/false", "-", "true", False)
for k, kind, rng, d, n in [("hz", "number, Hz", "2000..12000", "5000", 5000), ("threshold_db", "number, dBFS", "-60..0", "-28", 0),
                           ("ratio", "number, ratio", "1.5..8", "3", 1.5), ("attack_ms", "number, ms", "0.5..200", "5", 5),
                           ("release_ms", "number, ms", "10..2000", "120", 120)]:
    row(MX + "/harsh_highs", k, [tick("master colour")], kind, rng, d, n)
row(MX, "multiband_harsh_highs", [tick("master colour")], "any (its presence switches the ducker on)", "-",
    "absent: ducker off", None)
row(MX, "saturate_above_hz", [tick("master colour")], "number, Hz", "0..1000", "120", 120)
row(MX, "mono_low_below_hz", [tick("master colour")], "[Hz] (a plain number means 90 Hz; presence switches it on)",
    "40..200", "absent: off", [40])
row(MX, "side_high_lift_db", [tick("master colour")], "number, dB (presence switches it on)", "0..18", "absent: off", 0)
row(MX, "side_high_freq_hz", [tick("master colour")], "number, Hz", "2000..18000", "10000", 10000)
row("bus_chains", "<chain>", [VCHAIN, MBUS, tick("EQ: vocal chain")], "list of {plugin, sliders, gr_db}", "-",
    "absent: vocals: no chain; a bus: the mix_bus chain", None, optional=True)
BCH = "bus_chains/<chain>/<n>"
row(BCH, "plugin", [VCHAIN, MBUS], "text", "one of: Channel EQ, Compressor, Saturation, Phat FX, Decapitator", "\"\"", None)
row(BCH, "gr_db", MBUS, "number, dB (a Compressor entry)", "0..12", "1.5", 0, optional=True)
for k, rng, d, n in [("Ratio", "1..20", "3", 1), ("Attack", "0.05..500", "100", None), ("Release", "1..5000", "200", None)]:
    row(BCH + "/sliders", k, MBUS, "number (a Compressor entry)", rng, d, n, optional=True)
for k, rng, d, r in [("Low Shelf Gain", "-12..12", "0", [MBUS]), ("Low Shelf Frequency", "20..500", "90", [MBUS]),
                     ("Peak 1 Frequency", "20..20000", "absent: no band", [MBUS]), ("Peak 1 Gain", "-12..12", "absent: no band", [MBUS]),
                     ("Peak 2 Frequency", "20..20000", "150 (vocals)", [VCHAIN, MBUS]),
                     ("Peak 2 Gain", "-12..12", "1.5 (vocals)", [VCHAIN, MBUS]),
                     ("Peak 3 Frequency", "20..20000", "0 (vocals)", [VCHAIN, MBUS]),
                     ("Peak 3 Gain", "-12..12", "0 (vocals)", [VCHAIN, MBUS])] + \
                    [("Peak %d %s" % (i, w), "20..20000" if w == "Frequency" else "-12..12", "absent: no band", [MBUS])
                     for i in range(4, 7) for w in ("Frequency", "Gain")] + \
                    [("High Shelf Gain", "-12..12", "2 (vocals); 0 (bus)", [VCHAIN, MBUS]),
                     ("High Shelf Frequency", "2000..20000", "11000 (vocals); 12000 (bus)", [VCHAIN, MBUS])]:
    row(BCH + "/sliders", k, r, "number (a Channel EQ entry)", rng, d, 0 if k.endswith("Gain") else None, optional=True)

# --- mastering ---------------------------------------------------------------------------------
M = "mastering"
row(M, "target_lufs", [tick("master loudness"), later("processor: mastering set-up"), BUILDER],
    "number, LUFS integrated", "-24..-6", "-14", -14)
row(M + "/platform_lufs", "club", [tick("master loudness")], "number, LUFS", "-24..-6", "-9", -9)
row(M + "/platform_lufs", "radio", [tick("master loudness")], "number, LUFS", "-24..-6", "-16", -16)
row(M, "match_pull_max_db", [tick("master loudness")], "number, dB", "0..24", "9", 9)
row(M, "squeeze_db", [tick("master loudness")], "number, dB", "0..24", "0", 0)
row(M, "master_squeeze_top_db", [tick("master loudness")], "number, dB", "0..12", "1.5", 1.5)
row(M, "master_punch_range_db", [tick("master loudness")], "number, dB", "0..24", "6", 6)
row(M, "target_min_lufs", [tick("master loudness")], "number, LUFS", "-40..-6", "-24", -24)
row(M, "target_max_lufs", [tick("master loudness")], "number, LUFS", "-24..0", "-5", -5)
row(M, "ceiling_db", [tick("master loudness")], "number, dBTP", "-6..0", "-1", -1)
row(M, "max_crush_db", [tick("master loudness")], "number, dB", "0.5..24", "3", 3)
row(M, "target_offset_db", [tick("master loudness")], "number, dB", "-2..3", "0.5", 0.5)
row(M, "ride_gate_lufs", [tick("master loudness")], "number, LUFS", "-70..-20", "-40", -40)
row(M, "psr_floor", [tick("master loudness")], "number, dB", "0..20", "5", 5)
row(M, "crush_guard_lo_crest_db", [tick("master loudness")], "number, dB", "0..20", "= psr_floor", 5)
row(M, "crest_healthy_db", [tick("master loudness")], "number, dB", "0..30", "10", 10)
row(M, "crush_guard_hi_crest_db", [tick("master loudness")], "number, dB", "0..30", "= crest_healthy_db", 10)
for k, kind, rng, d, n in [("lowmid_cut_db", "number, dB", "0..12", "0", 0), ("lowmid_cut_hz", "number, Hz", "100..1000", "250", 250),
                           ("air_lift_db", "number, dB", "0..12", "0", 0), ("air_lift_hz", "number, Hz", "4000..18000", "9000", 9000),
                           ("sub_lift_db", "number, dB", "0..12", "0", 0), ("sub_lift_hz", "number, Hz", "20..200", "60", 60),
                           ("target_sub_ok_energy", "number, share", "0..1", "0.22", 0.22),
                           ("target_sub_light_energy", "number, share", "0..1", "0.06", 0.06),
                           ("max_move_db", "number, dB", "0..12", "3", 0), ("master_hpf_hz", "number, Hz (10 or less: none)", "0..200", "0", 0),
                           ("high_cut_db", "number, dB", "0..12", "0", 0),
                           ("high_cut_1_hz", "number, Hz (1000 or less: none)", "0..20000", "0", 0),
                           ("high_cut_2_hz", "number, Hz (1000 or less: none)", "0..20000", "0", 0),
                           ("expect_mix_headroom_db", "number, dB", "0..24", "4.5", 4.5)]:
    row(M, k, [tick("master glue and tone")] if k != "expect_mix_headroom_db" else [later("processor: readout")], kind, rng, d, n)
row(M, "target_lowmid_ok_energy", [MBUS, tick("master glue and tone")], "number, share", "0..1",
    "= target_low_ok_energy, else 0.2 (rules); 0.18 (tick)", 0.18)
row(M, "target_lowmid_max_energy", [MBUS, tick("master glue and tone")], "number, share", "0..1",
    "= target_low_max_energy, else 0.45 (rules); 0.4 (tick)", 0.4)
row(M, "target_low_ok_energy", MBUS, "number, share (older name)", "0..1", "absent: target_lowmid_ok_energy stands", None,
    optional=True)
row(M, "target_low_max_energy", MBUS, "number, share (older name)", "0..1", "absent: target_lowmid_max_energy stands", None,
    optional=True)
row(M, "target_highmid_ok_energy", MBUS, "number, share", "0..1", "0.12", 0.12)
row(M, "target_highmid_max_energy", MBUS, "number, share", "0..1", "0.3", 0.3)
row(M, "target_bright_lo_hz", [MBUS, tick("master glue and tone")], "number, Hz", "1000..20000", "9000", 9000)
row(M, "target_bright_hi_hz", [MBUS, tick("master glue and tone")], "number, Hz", "1000..20000", "15000", 15000)

# --- smaller sections --------------------------------------------------------------------------
VR = "vocal_register/high"
for k, rng, d in [("hpf_add_hz", "0..200", "0"), ("mud_shift_hz", "-200..400", "0"), ("presence_shift_hz", "-1000..2000", "0")]:
    row(VR, k, [tick("EQ")], "number, Hz", rng, d, 0)
row(VR, "deess_shift_hz", [tick("de-essing")], "number, Hz", "-2000..3000", "0", 0)
VW = "vocal_width"
for grp, wet in [("lead", "22"), ("backing", "35")]:
    for k, kind, rng, d, n in [("wet_pct", "number, percent", "0..150", wet, 0), ("depth_ms", "number, ms", "0..40", "1.8", 1.8),
                               ("rate_hz", "number, Hz", "0.02..20", "1.5", 1.5), ("dry_comp", "number, 0..1", "0..1", "0.5", 0),
                               ("delay_l_ms", "number, ms", "1..100", "12", 12), ("delay_r_ms", "number, ms", "1..100", "19", 19),
                               ("hpf_hz", "number, Hz (1 or less: off)", "0..2000", "200", 200)]:
        row(VW + "/" + grp, k, [tick("doubler")] + ([BUILDER] if (grp, k) == ("backing", "wet_pct") else []),
            kind, rng, d, n)

# Placeholders that stand for a whole patch: their members are checked against the rows above.
PATCHES = ["situation_modes/<situation>", "genre_variants/<genre>"]


def _with_containers(rows):
    """Every object or list on the way to a setting gets a row of its own (a section, a table, an
    entry), placed before its first setting: the readers look them up too. An entry named by a
    placeholder may be left out (the book has nothing for that instrument, profile, ...)."""
    explicit = {r.full for r in rows}
    out, emitted = [], set()
    for r in rows:
        segs = r.full.split("/")
        for n in range(1, len(segs)):
            prefix = "/".join(segs[:n])
            if prefix in explicit or prefix in emitted:
                continue
            emitted.add(prefix)
            below = [q for q in rows if q.full.startswith(prefix + "/")]
            readers = []
            for q in below:
                for reader in q.readers:
                    if reader not in readers:
                        readers.append(reader)
            listy = any(q.full.split("/")[n] == "<n>" for q in below if len(q.full.split("/")) > n)
            last = segs[n - 1]
            entry = last.startswith("<")
            out.append(Row("/".join(segs[:n - 1]), last, readers, "list" if listy else "object", "-",
                           "absent: none for it" if entry else "absent: every setting below takes its default",
                           None, optional=entry))
        out.append(r)
    return out


ROWS[:] = _with_containers(ROWS)
