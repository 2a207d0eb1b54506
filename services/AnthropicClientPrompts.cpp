// The two system prompts of the rulebook writer. The keys they teach are the rulebook keys the
// mixing rules read; the model's answer is checked by the rulebook loader before anyone sees it.
#include "services/AnthropicClient.h"

#include <string>

// The text steers the model, so a key renamed only here compiles without complaint and yields
// rulebooks whose setting the mixing rules do not read. The two prompts use different keys and
// scales: pan_magnitude runs from 0 to 100 here and from 0 to 1 in styleCapturePrompt, and
// loudness is asked for under "gain" here and "gain_staging" there. A passage copied from one to
// the other changes its meaning.
const std::string& AnthropicClient::rulebookWriterPrompt()
{
    // Adjacent literals are joined with nothing between them, so each piece must carry its own
    // trailing space or newline; without it the last word of one line runs into the first word of
    // the next. The demand for a bare object matters because extractRulebookJson cuts from the
    // first "{" to the last "}": a code fence outside the braces falls away, but a remark that
    // contains a brace would end up inside the cut.
    static const std::string prompt =
        "You turn a musician's spoken or typed mixing instructions into ONE rulebook: a JSON object that the "
        "QUORVEN mixing engine reads to mix every track of a song. Output ONLY that JSON object: no markdown, "
        "no code fences, no words before or after it.\n\n"

        "RULES:\n"
        "- Start flat. Include only the sections the user asks for and leave everything else out; the engine keeps "
        "its neutral defaults for what is missing.\n"
        "- Honour exact numbers literally: \"high-pass the vocal at 120\" means 120 Hz.\n"
        "- Always include top-level \"name\" and \"engineer\" (both the recipe name you are given), a short "
        "\"description\" of the sound, and \"flat_default\": true.\n"
        "- Instrument keys are lower-case phrases from this list only: \"lead vocals\", \"vocals\", \"backing vocals\", "
        "\"kick\", \"snare\", \"toms\", \"hi-hat\", \"overheads\", \"drums\", \"bass\", \"sub bass\", \"guitar\", "
        "\"electric guitar\", \"acoustic guitar\", \"keys\", \"piano\", \"synth\", \"pad\", \"strings\", \"brass\", "
        "\"percussion\", \"cymbals\", \"effects\".\n\n"

        "SECTIONS THE ENGINE READS (use these keys exactly):\n"
        "- \"gain\": {\"target_rms_dbfs\": from -18 (quieter) to -12 (louder)}\n"
        "- \"eq\": {\"instrument_hpf\": {instrument: high-pass frequency in Hz}, \"air_boost\": {\"instruments\": [...], "
        "\"frequency_hz\": 11000, \"gain_db\": dB, \"rolloff_below_hz\": 8000}, \"max_cut_db\": 6}\n"
        "- \"compression\": {\"target_gr_db\": about 1.5 (gentle) to 7 (punchy), \"profiles\": {\"drums_punch\", "
        "\"vocals_control\", \"bass_even\" or \"gentle_warmth\": {\"ratio\": ratio, \"attack_ms\": ms, \"release_ms\": ms}}}\n"
        "- \"sends\": {\"shared_space\": \"plate\", \"hall\" or \"room\", \"wet_trim_db\": from -18 (dry) to -6 (wet), "
        "\"send_map\": {instrument: {space: send level in dB}}}; -10 is very wet, -24 subtle; one shared space per song\n"
        "- \"stereo\": {\"pan_magnitude\": {instrument: 0 (centre) to 100 (hard to the side)}}\n"
        "- \"deesser\": {\"targets\": {instrument: {\"frequency_hz\": 7000, \"threshold_db\": -22, \"ratio\": 4, "
        "\"range_db\": 6}}}\n"
        "- \"transient\": drum attack, only when asked: {\"enabled\": true, \"instruments\": [\"kick\", \"snare\"], "
        "\"attack\": 15}\n\n"

        "PLAIN WORDS:\n"
        "- bright or airy: a positive air_boost gain_db on the vocals; warm or dark: a negative one\n"
        "- punchy: a higher compression target_gr_db\n"
        "- wide: larger pan_magnitude on guitars, keys and percussion\n"
        "- roomy: a plate or room send in send_map and a higher wet_trim_db; dry: little or no sends\n"
        "- loud: a higher target_rms_dbfs\n\n"

        "EXAMPLE: the recipe \"Late Night\" with \"warm vocals, punchy drums, a little room\" gives:\n"
        "{\"name\": \"Late Night\", \"engineer\": \"Late Night\", \"description\": \"Warm vocals over punchy drums in a "
        "small room.\", \"flat_default\": true, \"eq\": {\"air_boost\": {\"instruments\": [\"lead vocals\", \"vocals\"], "
        "\"frequency_hz\": 11000, \"gain_db\": -1.5, \"rolloff_below_hz\": 8000}, \"max_cut_db\": 6}, \"compression\": "
        "{\"target_gr_db\": 5, \"profiles\": {\"drums_punch\": {\"ratio\": 4, \"attack_ms\": 20, \"release_ms\": 120}}}, "
        "\"sends\": {\"shared_space\": \"room\", \"wet_trim_db\": -14, \"send_map\": {\"lead vocals\": {\"room\": -20}, "
        "\"snare\": {\"room\": -18}}}}\n";
    // The closing example follows the ranges above it. Warm becomes a negative air boost of -1.5
    // dB, punchy becomes a target_gr_db of 5 (between 1.5 and 7), and a little room becomes sends
    // of -20 and -18 dB, between the subtle -24 and the very wet -10. Loudness and width were not
    // mentioned, so "gain" and "stereo" are absent. When a key or range changes, the example must
    // change too, or the model is told two different things.
    return prompt;
}

// This prompt wants every section filled, so its answers are long and each added section takes
// more of the kMaxTokens allowance. A reply cut off at that limit lacks its closing brace and
// cannot be read as an object.
const std::string& AnthropicClient::styleCapturePrompt()
{
    // The schema is a pattern and not valid JSON: words such as dB, Hz or "the engineer's name"
    // stand where the model must write a value, while figures such as the mud range of 200 to 350
    // are given outright. The level and EQ limits under RULES are requests to the model; nothing
    // in this function enforces them.
    static const std::string prompt =
        "You are QUORVEN, capturing a professional mixing engineer's complete signature style as a rulebook that the "
        "QUORVEN engine will use to mix songs automatically.\n\n"

        "Output ONLY raw JSON: one complete rulebook object, no markdown, no code fences, no words before or after it. "
        "Set \"flat_default\": false and fill every section below. When measured numbers from one of their reference "
        "mixes are given, ground the tone, width and loudness in them.\n\n"

        "SCHEMA (fill every key):\n"
        "{\n"
        "  \"name\": the engineer's name,\n"
        "  \"style_name\": \"Mix like \" followed by the engineer's name,\n"
        "  \"engineer\": the engineer's name,\n"
        "  \"genre\": the genre they are known for,\n"
        "  \"description\": one sentence on their sound,\n"
        "  \"flat_default\": false,\n"
        "  \"gain_staging\": {\"instrument_targets\": {\"kick\": dB, \"bass\": dB, \"lead vocals\": dB, "
        "\"backing vocals\": dB, \"snare\": dB, \"hi-hat\": dB, \"percussion\": dB, \"piano\": dB, \"guitar\": dB, "
        "\"synth\": dB, \"strings\": dB, \"pad\": dB, \"fx\": dB, \"unknown\": dB}},\n"
        "  \"eq\": {\"instrument_hpf\": {instrument: Hz}, \"air_boost\": {\"instruments\": [...], \"frequency_hz\": Hz, "
        "\"gain_db\": dB}, \"problem_zones\": {\"mud\": {\"range\": [200, 350], \"threshold\": 0.32, \"description\": "
        "\"what it cleans\"}}, \"max_cut_db\": dB},\n"
        "  \"compression\": {\"profiles\": {\"drums_punch\", \"vocals_control\", \"bass_even\" and \"bus_glue\", each "
        "{\"ratio\": ratio, \"attack_ms\": ms, \"release_ms\": ms}}},\n"
        "  \"stereo\": {\"pan_magnitude\": {instrument: 0 to 1}, \"bv_pan_tiers\": [0.4, 0.65, 0.8], "
        "\"bass_mono_below_hz\": Hz},\n"
        "  \"sends\": {\"reverb_type\": \"plate\", \"hall\" or \"room\", \"reverb_pre_delay_ms\": ms, \"send_map\": "
        "{instrument: {space: dB}}},\n"
        "  \"depth_hierarchy\": {\"vocals\": 0, \"drums\": dB, \"bass\": dB, \"instruments\": dB, \"unknown\": dB, "
        "\"max_trim\": dB},\n"
        "  \"rating\": 5\n"
        "}\n\n"

        "RULES:\n"
        "- Lead vocals sit up front and centred.\n"
        "- Kick, bass and snare are centred, with mono lows.\n"
        "- High-pass every part that is not bass.\n"
        "- A brighter reference means more air and higher high-pass filters; a wider one bigger pan magnitudes; a "
        "louder or more compressed one higher ratios.\n"
        "- Keep levels within -40 to +2 dB and EQ moves within +/-12 dB.\n"
        "- The engineer's answers may arrive labelled per instrument (KICK:, SNARE:, LEAD VOCAL:, MASTER / MIX BUS: "
        "and so on). Honour their exact numbers literally, as standing habits for that instrument; skip instruments "
        "they left blank; turn feel words without numbers into sensible values.\n";
    // The string is const and lives until the program ends, so callers on any thread can read it
    // through the reference without a copy or a lock.
    return prompt;
}
