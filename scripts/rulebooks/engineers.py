"""The other house engineers, each the house sound changed where its description says.
Every change carries its reason and the house value it replaces."""

from book import V, derive, differ, get
from ixomar import ixomar


def tovi_marsk():
    """Analog warmth, dynamic and breathing. Soulful and intimate: colour on, squeeze down,
    a quieter, more dynamic master, closer and warmer vocals."""
    b = derive(ixomar(), "tovi_marsk", "Tovi Marsk", "Tovi Marsk",
               "Analog warmth, dynamic and breathing. Soulful and intimate.",
               "Artist, singer-songwriter and producer: records the band in one room and mixes it warm.")
    b["stars"] = V(5, "a house engineer")
    # Warmth: the colours come on.
    differ(b, "saturation/console_warmth_enabled", True, "console colour on every eligible track: analog warmth")
    differ(b, "saturation/console_skip_if_crest_below", 6, "only already squashed takes skip it")
    differ(b, "saturation/tape_if_crest_above", 14, "tape rounds any take with a lively crest")
    differ(b, "saturation/tube_for", ["bass", "keys", "piano", "organ", "electric guitar"],
           "tube thickness on bass, keys and electric guitar")
    differ(b, "saturation/tube_if_low_energy_above", 0.25, "as soon as they carry some low end")
    differ(b, "saturation/vocal_tube", True, "a thin voice gets tube body")
    differ(b, "saturation/vocal_tube_if_body_below", 0.4, "any voice short of full body")
    differ(b, "saturation/warmth_low_mid_db", 1, "1 dB of warmth at the low-mids on every track")
    differ(b, "saturation/warmth_low_mid_hz", 220, "a little lower, where warmth lives")
    differ(b, "saturation/saturate_above_hz", 60, "saturation reaches down to 60 Hz: the bass warms too")
    differ(b, "parallel_sat/amount_pct", 40, "parallel saturation blended in under every track")
    differ(b, "seld_moves_for_plugin/mixbus_extras/console_emulation", True, "the master through a console")
    differ(b, "seld_moves_for_plugin/mixbus_extras/tape_saturation", True, "and tape")
    differ(b, "eq/analog_top", True, "the top rolls off like analogue gear")
    chain = get(b, "bus_chains/vocals").value + [{"plugin": "Saturation"}]
    differ(b, "bus_chains/vocals", chain, "the vocal chain ends in a saturator: the voice goes through a console")
    # Dynamic and breathing: gentler compression, a quieter master with more crest.
    differ(b, "compression/target_gr_db", 2, "2 dB at full grip: the performance breathes")
    differ(b, "compression/full_grip_at_crest", 16, "full grip only on the spikiest takes")
    differ(b, "compression/parallel_mix_pct", 20, "less parallel weight: the hits stay natural")
    differ(b, "compression/profiles/vocals_control/ratio", "2.5:1", "a soulful voice is held, not pinned")
    differ(b, "compression/profiles/vocals_control/attack_ms", 15, "a slower attack keeps the breath of each phrase")
    differ(b, "compression/profiles/vocals_control/release_ms", "auto", "the release follows the phrasing")
    differ(b, "compression/profiles/vocals_control/knee_db", 10, "a very soft knee")
    differ(b, "compression/profiles/kick_punch/ratio", "3:1", "the kick keeps more of its dynamics")
    differ(b, "compression/profiles/bass_even/ratio", "3:1", "the bass moves with the player")
    differ(b, "compression/profiles/gentle_warmth/ratio", "1.5:1", "harmony parts barely levelled")
    differ(b, "transient/enabled", False, "no transient shaping: the drums breathe as played")
    differ(b, "gain/rider_up_db", 2, "the rider moves less: the dynamics are the song")
    differ(b, "gain/rider_down_db", 2, "see above")
    differ(b, "session_glue/base_gr_db", 0.5, "half a dB of glue")
    differ(b, "session_glue/min_release_ms", 450, "released slowly: no pumping at all")
    differ(b, "mastering/target_lufs", -16, "-16 LUFS: the AES streaming recommendation (TD1004, TD1008) and Apple "
           "Music's normalisation level; quieter, with room for dynamics")
    differ(b, "mastering/max_crush_db", 1.5, "the limiter barely works")
    differ(b, "mastering/psr_floor", 8, "a peak-to-loudness ratio under 8 dB counts as crushed")
    differ(b, "mastering/crush_guard_lo_crest_db", 8, "see above")
    differ(b, "mastering/crest_healthy_db", 12, "12 dB of crest is the healthy master here")
    differ(b, "mastering/crush_guard_hi_crest_db", 12, "see above")
    differ(b, "mastering/air_lift_db", 0.5, "a master with less air: silky, not bright")
    differ(b, "mastering/sub_lift_db", 1, "and a little more weight")
    differ(b, "master_glue/enabled", True, "a small room under the whole mix: the band breathes together")
    differ(b, "master_glue/wet_db", -28, "far under the mix, felt rather than heard")
    differ(b, "master_glue/decay_s", 0.8, "a slightly longer decay")
    # Soulful and intimate: a closer, warmer voice in a warm plate, a narrower stage.
    differ(b, "eq/air_boost/gain_db", 1.2, "less air: silky, not bright")
    differ(b, "eq/air_boost/frequency_hz", 10000, "a lower, softer shelf")
    differ(b, "eq/instrument_hpf/lead vocals", 70, "the voice keeps more of its chest")
    differ(b, "eq/instrument_hpf/vocals", 70, "the voice keeps more of its chest")
    differ(b, "eq/instrument_hpf/backing vocals", 100, "backing voices keep more body")
    differ(b, "eq/pultec_low_trick/boost_db", 2, "a little more low-end weight")
    differ(b, "sends/send_map/lead vocals/plate", -17, "the voice a little further into the plate")
    differ(b, "sends/send_map/vocals/plate", -17, "the voice a little further into the plate")
    differ(b, "sends/send_map/lead vocals/slap", -22, "and a warmer slap behind it")
    differ(b, "sends/send_map/vocals/slap", -22, "and a warmer slap behind it")
    differ(b, "sends/send_map/drums/room", -18, "the kit in its room: one band in one space")
    differ(b, "sends/reverb_character/plate/damping", 0.6, "a darker plate")
    differ(b, "sends/predelay_ms", 30, "a longer pre-delay keeps the close voice in front")
    differ(b, "stereo/stereo_pan_scale", 0.7, "a narrower stage: intimate")
    differ(b, "breath_control/reduce_db", 3, "breaths stay: they are part of the intimacy")
    differ(b, "deesser/targets/lead vocals/range_db", 4, "the esses stay a little more natural")
    differ(b, "deesser/targets/vocals/range_db", 4, "the esses stay a little more natural")
    differ(b, "noise_gate/range_db", 10, "gaps come down only 10 dB: the room stays")
    differ(b, "vocal_cleanup/denoise/reduction_db", 9, "less denoise: some air of the room is part of it")
    differ(b, "vocal_cleanup/deharsh_amount", 0.25, "harshness tamed lightly")
    differ(b, "pitch_correction/lead_humanize_pct", 45, "if correction is on, most of the singer's movement stays")
    differ(b, "pitch_correction/lead_retune_speed_ms", 60, "and it glides slowly")
    differ(b, "bass_enhance/mix", 0.08, "a little less bass harmonics")
    b["genre_variants"] = {
        "soul": {"mastering": {"target_lufs": V(-15, "soul: a touch louder than the base, still dynamic")},
                 "saturation": {"warmth_low_mid_db": V(1.5, "and warmer")}},
        "jazz": {"mastering": {"target_lufs": V(-18, "jazz: quieter still, the full dynamics of the players")},
                 "compression": {"target_gr_db": V(1.5, "and barely compressed")},
                 "sends": {"wet_trim_db": V(2, "in a slightly bigger room")}},
    }
    return b


def ombe():
    """A young engineer with a rare gift; a multi-disciplinary musician and scholar: hears the
    arrangement part by part. Rhythm and percussion alive and wide, every part given its own
    frequency, natural space, measured tone."""
    b = derive(ixomar(), "ombe", "Ombeli", "Ombeli",
               "A young engineer with a rare gift. A multi-disciplinary musician and scholar.",
               "A young engineer with a rare gift. A multi-disciplinary musician and scholar.")
    b["stars"] = V(5, "a house engineer")
    # The rhythm section alive: percussion forward, wide, with its attacks.
    differ(b, "gain/instrument_targets/percussion/target", -20, "hand percussion 3 dB forward: the groove is the song")
    differ(b, "gain/instrument_targets/drum_detail/target", -22, "cymbals and toms a little forward")
    for inst, mag in [("percussion", 0.7), ("congas", 0.6), ("shaker", 0.75), ("ekwe", 0.55), ("wood", 0.6)]:
        differ(b, "stereo/pan_magnitude/" + inst, mag, "percussion spread wide around the kit, as a band stands")
    differ(b, "transient/instruments", ["kick", "snare", "toms", "congas", "percussion"],
           "hand drums get their attacks too")
    differ(b, "transient/attack_by/congas", 15, "congas speak with their slap")
    differ(b, "transient/attack_by/percussion", 12, "percussion a little sharper")
    differ(b, "compression/profiles/perc_snap/ratio", "1.5:1", "percussion barely compressed: its dynamics are the feel")
    differ(b, "compression/profiles/gentle_warmth/ratio", "1.8:1", "harmony parts lightly levelled, their phrasing kept")
    differ(b, "sends/send_map/percussion/room", -18, "percussion in a live room")
    differ(b, "sends/send_map/congas/room", -18, "congas in a live room")
    # Every part its own place: a fuller frequency allocation and a firmer carve.
    b["allocation"]["snare"] = V(200, "the snare owns 200 Hz, its body")
    b["allocation"]["lead vocals"] = V(3000, "the lead owns 3 kHz, its intelligibility")
    differ(b, "allocation/competitors_cut_db", 1, "others dip 1 dB where a part owns the frequency")
    differ(b, "separation/carve_db", 2, "a 2 dB carve where two seats share a lane")
    differ(b, "harmonic_duck/dip_db", -3, "harmony parts make 3 dB of room for the voice while it sings")
    differ(b, "stereo/width_pct", 110, "a little wider: every part in its own place")
    differ(b, "stereo/widen_instruments", ["pad", "strings", "synth", "electric guitar", "acoustic guitar"],
           "guitars widen with the beds")
    # A scholar's measure: tone judged closer, rings hunted further, natural space.
    differ(b, "tone_targets/margin", 1.2, "a track is corrected when it strays 20 % from its picture")
    differ(b, "eq/ring_hunt/max_rings", 3, "up to three rings per track")
    differ(b, "eq/ring_hunt/min_excess_db", 4, "rings found from 4 dB")
    differ(b, "eq/max_cut_db", 5, "zone cuts up to 5 dB")
    differ(b, "sends/shared_space", "room", "one natural room holds the band")
    differ(b, "sends/send_map/lead vocals/room", -24, "the lead also in the band's room")
    differ(b, "sends/send_map/vocals/room", -24, "the lead also in the band's room")
    differ(b, "pitch_correction/lead_humanize_pct", 50, "if correction is on, half the singer's movement stays")
    differ(b, "mastering/max_crush_db", 2.5, "a slightly firmer limiter for dance-floor genres")
    b["genre_variants"] = {
        "highlife": {"gain": {"instrument_targets": {"percussion": {"target": V(-19, "highlife: percussion up front")},
                                                     "harmony": {"target": V(-20, "guitars carry the highlife line")}}},
                     "stereo": {"pan_magnitude": {"electric guitar": V(0.75, "the twin guitars wide")}}},
        "afrobeats": {"gain": {"instrument_targets": {"low": {"target": V(-17, "afrobeats: the bass carries the weight")},
                                                      "percussion": {"target": V(-19, "and the shakers drive it")}}},
                      "mastering": {"target_lufs": V(-12, "a louder master for the dance floor")}},
    }
    return b


def ultimate():
    """Loud, polished and wide: every tool working for a big modern finish."""
    b = derive(ixomar(), "ultimate", "Ultimate", "Ultimate",
               "Loud, polished and wide. Every tool working for a big modern finish.",
               "Every tool in the house, all working: a big, loud, glossy modern record.")
    b["stars"] = V(5, "a house engineer")
    # Loud.
    differ(b, "mastering/target_lufs", -11, "-11 LUFS: a loud modern master (Spotify's own loud setting)")
    differ(b, "mastering/ceiling_db", -2, "-2 dBTP: Spotify asks for 2 dB of true-peak room on masters louder "
           "than -14 LUFS, so lossy encoding stays clean")
    differ(b, "mastering/max_crush_db", 4, "the limiter may work 4 dB")
    differ(b, "mastering/squeeze_db", 1.5, "and squeeze 1.5 dB more: density")
    differ(b, "mastering/psr_floor", 5, "a denser master is accepted")
    differ(b, "mastering/crush_guard_lo_crest_db", 5, "see above")
    differ(b, "mastering/crest_healthy_db", 9, "9 dB of crest is healthy for a loud record")
    differ(b, "mastering/crush_guard_hi_crest_db", 9, "see above")
    differ(b, "mastering/target_max_lufs", -6, "a hand-set target may go to -6 LUFS")
    differ(b, "multiband/master/enabled", True, "the master multiband holds low end and harshness at loud levels")
    differ(b, "master_glue/enabled", True, "a glue room under the whole mix")
    differ(b, "session_glue/base_gr_db", 2, "2 dB of bus glue")
    differ(b, "session_glue/light_ratio", 2, "2:1 even on sparse songs")
    # Polished: firmer control, more parallel punch, more air.
    differ(b, "compression/target_gr_db", 5, "5 dB at full grip: every part steady and forward")
    differ(b, "compression/parallel_mix_pct", 40, "more parallel weight on the drums")
    differ(b, "compression/parallel_comp_for", ["kick", "snare", "drums", "toms", "bass"],
           "parallel punch on toms and bass too")
    differ(b, "compression/profiles/vocals_control/ratio", "4:1", "a pinned, upfront voice")
    differ(b, "compression/profiles/vocals_control/attack_ms", 5, "caught quickly")
    differ(b, "transient/attack", 25, "drums sharpened more (3 dB)")
    differ(b, "transient/attack_by/kick", 30, "the kick's click up to 3.6 dB")
    differ(b, "transient/attack_by/snare", 25, "the snare's crack 3 dB")
    differ(b, "eq/air_boost/gain_db", 3, "3 dB of air: glossy")
    differ(b, "eq/air_boost/min_gain_db", 2, "every voice gets at least 2 dB")
    differ(b, "mastering/air_lift_db", 1.5, "the master gets up to 1.5 dB of air")
    differ(b, "saturation/console_warmth_enabled", True, "console colour for density")
    differ(b, "saturation/tape_if_crest_above", 16, "tape rounds spiky takes so the limiter has less to do")
    differ(b, "parallel_sat/amount_pct", 30, "parallel saturation for thickness")
    differ(b, "saturation/vocal_air_exciter/mix", 0.12, "more exciter sheen on the lead")
    differ(b, "bass_enhance/mix", 0.2, "the bass fills small speakers")
    differ(b, "pitch_correction/lead_amount_pct", 35, "the lead is gently tuned: a polished record")
    differ(b, "pitch_correction/backing_amount_pct", 60, "backing voices tuned firmly so the stack locks")
    # Wide.
    differ(b, "stereo/width_pct", 120, "every widened part 20 % wider")
    differ(b, "stereo/stereo_pan_scale", 0.95, "the pan knob reaches almost fully out")
    differ(b, "stereo/bv_pan_tiers", [0.5, 0.75, 0.9, 1.0], "backing pairs wide")
    for inst in ("guitar", "electric guitar"):
        differ(b, "stereo/pan_magnitude/" + inst, 0.85, "guitars hard wide")
    differ(b, "vocal_width/lead/wet_pct", 25, "a wide halo around the lead")
    differ(b, "vocal_width/backing/wet_pct", 45, "and wide backing voices")
    differ(b, "seld_moves_for_plugin/mixbus_extras/side_high_lift_db", 2, "2 dB of air on the master's sides")
    differ(b, "sends/send_map/lead vocals/slap", -20, "a more audible slap")
    differ(b, "sends/send_map/vocals/slap", -20, "a more audible slap")
    differ(b, "sends/send_map/pad/hall", -14, "a bigger hall on the pad")
    differ(b, "automation/fx_send_db", 3, "quiet sections bloom more")
    return b
