/*
 * Holds the help window's prose as compile-time text and hands out one body by its position. The
 * bodies are raw string literals, so quotes, blank lines and list dashes reach the reader exactly
 * as typed, and a body ends only at its closing help delimiter. Position is the sole link between
 * a topic and its text, so inserting, removing or moving a body means the same change in the topic
 * table. The comma after each body matters too: without it two neighbouring literals join into
 * one, every later body moves up a place and the last slot becomes an empty view, all without a
 * compile error.
 */
#include "panels/HelpTexts.h"

#include <array>

namespace cadra::help
{
namespace
{
// One body per topic, in the order of the topic table. Captions in quotes are the controls' own.
constexpr std::array<std::string_view, 25> bodies { {

// overview
R"help(Thank you for choosing Harlune. We built it so that precise sound shaping feels clear and direct: an uncluttered design, a large response graph and controls that sit close to the work. Behind that sit carefully structured processing, precision controls and repeatable testing, so Harlune is approachable for everyday use and capable enough for demanding mixing and mastering.

Harlune is a precision equaliser for mixing and mastering. This preview gives you up to 24 bands and a large response graph that you edit directly. Double-click empty space on the graph to add a Bell, drag its node to change frequency and gain, and scroll over a node to change Q. The inspector below the graph holds the exact values, the filter shape, the routing and the dynamics. It follows the selected frequency, or you can drag it sideways by its frame, and it always stays below the EQ curves.

Using help:
- Click a topic on the left, or search for a control or a workflow. The search matches every word you type, whatever its letter case.
- F1 in the editor opens help for the control that has the keyboard focus.
- The "?" button opens this overview.
- Cmd+F focuses the help search.
- Escape or the close button closes only the help window.

Help is stored inside the plug-in. It needs no browser, no account and no internet connection, and it never changes your EQ settings.

The complete feature set is still in development; the topic "Current preview limits" lists what is not available yet.)help",

// graph
R"help(Add a band by double-clicking empty space on the graph, or with "+ Band", which adds a neutral 1 kHz Bell. Click a node to select it. Double-clicking an existing node selects it without adding another band.

Clicking an existing node shows its Gain, Frequency and Q in a small readout beside it. The gain uses the same two-decimal display as the knob. The readout is for information only, never blocks editing and fades out after three seconds.

Drag a node left or right to change its frequency, and up or down to change its gain where the shape has a gain. Scroll over the graph to change Q: a higher Q makes a Bell or a Notch narrower. Type exact values into the text beneath a knob; double-click a knob to return it to its default.

Frequency parameters cover 10 Hz to 30 kHz and the visible graph 20 Hz to 20 kHz; the sample rate also limits what the processor can represent. Gain covers -30 dB to +30 dB, and Q covers 0.1 to 30.

"On" enables or bypasses the selected band without discarding its settings. "Used" reserves a band slot. "On" bypasses a band without freeing its slot, while "Remove" or the Delete key frees the selected slots. A slot that is used again starts with fresh Bell and Stereo defaults. "Reset" removes the EQ bands and clears their gains, but keeps the output trim, Gain Scale and polarity.

The graph range choice "Auto" fits the plotted curves inside the graph and is the default; +/-3, +/-6, +/-12 and +/-30 dB are fixed close-up views. The range never changes a stored gain: a node outside a fixed view stays editable through its numeric controls. In Auto, the deep rejection of cut filters stays at the edge of the graph so that ordinary changes remain readable.)help",

// shapes
R"help(What each shape does:
- Bell boosts or cuts around its centre frequency.
- Notch removes a narrow region.
- Low Shelf and High Shelf raise or lower the lower or the upper part of the spectrum.
- Low Cut removes the lows and High Cut the highs.
- Band Pass keeps one region and attenuates the rest.
- Tilt Shelf balances opposite low and high shelf changes.
- Flat Tilt spreads a tilt across the audible spectrum with several shelves. It is an approximation, not an exact continuous tilt.
- All Pass changes the phase at unity magnitude, so its own magnitude curve stays flat.

Frequency sets a centre or a corner. Gain exists for Bell, the shelves and the tilts. Q sets the width or the resonance where the shape uses it. Controls that do not apply to the selected shape are disabled. If another inspector page is showing, "Band / Routing" brings back Shape, Stereo Placement, the fixed slope and the speaker controls.

Choose a fixed dB/oct slope from the menu, or a continuous value with the "Slope" control next to it; both work for cut and non-cut shapes, Bell included. The slopes on offer depend on the shape: the cuts and Band Pass go down to zero for a neutral response, Bell and Notch start at 12, and the other shapes at 6. The curve always shows the actual response.

Continuous, non-integer cut settings interpolate between stable filter prototypes over the audible band; their nominal dB/oct value is a steepness setting, not an exact fractional asymptotic roll-off. Non-cut shapes use a continuous cascaded steepness. Integer cut settings keep their measured Butterworth behaviour.

Brickwall filters are not available. Dynamics supports Bell, Low Shelf, High Shelf and Flat Tilt.)help",

// routing
R"help(Stereo filters both channels. Left and Right filter only that input channel. Mid filters the shared centre signal, and Side the difference between the channels.

The selected node carries a routing capsule. For Stereo, Left and Right, red left and right arrows show which physical channels are engaged; Mid and Side keep the arrows white and show a red M or S above the node. The capsule only indicates: the routing is changed in the "Stereo Placement" menu below the graph.

Mid and Side depend on how left and right relate, and a mono signal has no side content. Listen while you change the routing, above all for low-frequency width or a narrow dynamic band.

The amber response is computed from the full routed filter chain. In stereo it stands for input channels of equal energy that are uncorrelated, so correlated programme material can differ. Thin dashed L and R curves appear when the responses of the two outputs differ; a mono instance shows its mono response.

The processor accepts matching main input and output layouts of up to 16 channels, with per-band speaker selection. That alone does not establish immersive or Dolby Atmos compatibility in every host, so verify multichannel acceptance and speaker routing in your DAW. Natural Phase is limited to mono and stereo.)help",

// groups
R"help(Shift-click adds nodes to the selection or removes them from it. Dragging on empty graph space draws a rectangular marquee; Shift-dragging a marquee keeps the bands that are already selected. Cmd+A selects all active bands.

Dragging a selected node moves the whole group. Frequencies change by one shared ratio, so their relative spacing is kept, and gains change by one shared dB offset. The Frequency, Gain and Q controls also edit the selection relatively.

The group stops together as soon as any of its bands reaches a parameter bound, so spacing and gain offsets are never squeezed. Shapes without gain receive no gain change. Q changes share one ratio and stop at their common limits.

Each complete drag or numeric group edit is one Undo step, and Delete removes the selected bands in one step. The Shape, routing and dynamics controls refer to the primary selected band. Choosing another editing tool or closing the editor ends every open host parameter gesture, and help navigation never leaves a group drag running.)help",

// dynamics
R"help(To engage dynamics on a band:
1. Select the band by clicking its node.
2. Open "Band / Routing" and choose the Stereo Placement (Stereo, Left, Right, Mid or Side); set any speaker routing at the same time.
3. Confirm the band and its routing before you enable Dynamic.
4. Open "Dynamics" and click the "Dynamic" button.

To change the routing later, turn Dynamic off, change the routing under "Band / Routing", then enable Dynamic again.

Dynamics exists for Bell, Low Shelf, High Shelf and Flat Tilt and needs a Range other than zero. The static Gain is the starting response; the signed Range is the extra gain applied when the detector crosses the Threshold. A negative Range reduces, a positive one increases, and the whole Range applies once the detector is 12 dB above the threshold. Threshold is in dBFS. Attack sets how fast the detector responds to a rising signal, and Release how fast it returns.

The detector follows the EQ band's frequency, covers the full input, or uses an independent Custom filter. "External" switches its source to the host side-chain. The source and the detector filter are chosen independently.

The graph shows the static settings and, for ordinary non-spectral dynamic bands, live response curves drawn from the published detector gain changes. Spectral per-bin changes are not drawn as live curves. The graph is not a loudness meter.

"Auto thresh" follows the programme level while keeping your own attack and release. The Threshold knob then becomes "Threshold offset": 0 dB follows the measured threshold, negative values give more action and positive values less. Turning it off restores the manual threshold, which is stored separately. "Auto dynamics" remains the fully automatic timing master of existing projects, and its Threshold offset stays editable.

The Output / MIDI section offers "Legacy 0.5" for existing projects and the not yet released "Revised 1" model, whose ordinary detectors read the unprocessed input before the EQ. Reference calibration of dynamics is still pending.

Auto dynamics adapts the threshold to a slow trigger reference with a crest margin and derives attack and release from the frequency and Q. It is separate from the output Auto Gain, and the manual settings stay stored while it is on.

"Speed %" shows attack and release relative to the automatic reference: 50% equals the reference, lower is faster and higher is slower. Turning Speed % off returns to the stored millisecond controls.

Dynamics does not apply to Notch, the cuts, Band Pass, Tilt Shelf or All Pass. Spectral mode gives frequency-selective processing for the supported dynamic shapes. The algorithms are Harlune's own, not copies of another equaliser.)help",

// detectors
R"help(The full-band detector has no extra filter. "Follow EQ band" follows the band's frequency and Q. "Custom detector" uses the independent "Detector Hz" and Q controls.

"Free cutoffs" switches to low and high side-chain frequencies that are edited independently. Crossed endpoints are sorted for processing without changing the stored values, and these cutoffs never change the audible band.

Custom Hz and Q are available only for a dynamic Bell or Shelf with the Custom detector. They do not move the audible centre; they only choose which part of the detector source triggers the gain change.

External takes the host side-chain as the detector source, so connect the side-chain in the DAW first. It is used for detection only and never mixed into the output. A disconnected side-chain stays silent. A mono side-chain can trigger Stereo, Left, Right, Mid and Side bands.

For a trigger focused on a frequency range:
1. Choose the Custom detector.
2. Tune Detector Hz and Q to the external content.
3. Adjust Threshold, Range, Attack and Release while listening to the target track.

The analyser's External trace is a separate view of the raw side-chain; showing it does not enable External triggering on any band.)help",

// sketch
R"help(Choose "Sketch replace" in the editing tool menu, draw the gain curve you want across the graph and release. Harlune fits up to 24 editable Bell bands to your drawing.

Sketch replaces the existing EQ bands, and one Undo restores the complete previous EQ. The global output controls and the analyser preferences stay apart from the fitted bands.

The displayed RMS fit error says how closely the bands follow the drawing at sampled positions along the logarithmic frequency axis. The result is an approximation: narrow details or complex curves may need manual refinement or more bands.

Every fitted band is a normal static Stereo Bell that can be selected, moved, reshaped or given another shape. It inherits no hidden dynamics or routing from the old slots.

Escape cancels an unfinished stroke; "Edit" returns to ordinary node dragging and marquee selection.)help",

// spectrogram
R"help(The "Spectrum" / "Spectrogram" selector above the graph switches between the two views. Spectrum is the milky live curve with yellow peak readouts. Spectrogram shows the recent Post output as a scrolling colour image: time runs from left to right, low frequencies sit at the bottom and high ones at the top, brighter yellow and cream mean stronger sound and purple and dark colours quieter sound, with a dBFS key at the side.

The history covers about ten seconds of received audio and combines left and right energy. It always measures Post, whatever the trace switches say. The analyser floor sets its colour range and the release speed its smoothing; display tilt does not change its levels. It is a visual monitor, separate from the Spectral processing control.

Freeze holds the image, and without new audio the image stands still. Long stretches without displayed frames show as blank gaps once updates resume. A change of resolution, sample rate or analyser floor starts a new history when live updates resume. While frozen, the colour key stays matched to the captured image. Switching into Spectrogram starts a fresh history, and a newly opened editor starts in Spectrum.

The spectrogram is read-only because its axes differ from those of the EQ graph. Adjust the EQ with the controls below it, or go back to Spectrum, where bands are placed and dragged and Sketch, Grab and the piano work. Switching views changes neither the sound nor the saved settings.)help",

// spectrum-peaks
R"help(Play music and show the Post trace in the Analyzer menu, with Freeze off for live readings. Move the pointer through the milky translucent area under the spectrum line, close to a peak and without clicking: the level of that peak appears in a circular yellow bubble with black writing. One nearby peak is shown at a time, following the measured spectrum.

The value is the calibrated Post spectrum-bin level in dBFS. It is neither the band's EQ gain nor a true-peak reading. Analyser tilt changes the drawing but not the number.

Leaving the filled area hides the bubble. With silent input it disappears as the analyser settles; under Freeze it describes the frozen frame.

The bubbles only display: they create no band and change no sound. Spectrum Grab is the tool that turns a measured peak into a band.)help",

// grab
R"help(Play audio, choose "Spectrum Grab" in the editing tool menu and click near a measured Post spectrum peak. Harlune picks the strongest peak nearby and creates a neutral Bell there, ready to drag. A nearby existing node is reused instead of duplicated, silent input creates no band, and the 24-band limit applies.

Grab reads calibrated, un-tilted Post bins, so display tilt, analyser floor, release speed and Post visibility never change the frequency it finds. A higher resolution gives a finer FFT spacing and separates close peaks better.

Under Freeze, Grab uses the frozen frame. When a coherent update cannot be copied, the last coherent measurement stays and the analyser shows "Analyzer waiting"; playback and unfreezing give a new measurement.

Grab does not judge whether a peak is unwanted: audition the region with Solo first.)help",

// notes
R"help("Piano" shows note positions in a strip below the frequency axis. Clicking a key tunes the selected band or group, or creates a Bell when no active band is selected.

"Snap" quantises frequency edits to equal-tempered notes with A4 at 440 Hz; the key labels put C4 at middle C. Notes and snapping are frequency tools only and change no pitch.

Group snapping uses one shared interval, so the spacing stays intact. Shared bounds still apply, and when no legal snapped move exists, spacing and bounds win. At the frequency limits a legal note inside the range is chosen instead of a clipped value between notes.

While Piano is hidden, clicks in its reserved strip edit nothing.)help",

// auto-gain
R"help("Auto" estimates how the static EQ changes the power of a spectrum with equal energy per octave. It assumes stereo channels of equal energy that are uncorrelated, and it includes the actual Left, Right, Mid and Side routing.

The compensation is limited to +/-18 dB and smoothed. The amount applied shows on the Auto control and is part of the static total response curve; large or narrow changes can take a moment to settle.

It is a static spectrum estimate, not loudness matching: it neither listens for a target loudness nor chases the input level. The output trim and momentary dynamic gain reduction are left out, so Auto never undoes a dynamic cut.

Use Auto to compare static tonal changes with less level bias. Without it you hear the EQ's natural change of level; Output is the place for a final trim.)help",

// analyzer
R"help("Analyzer" opens the analyser display menu. Pre shows the input before processing, Post the output after processing, and External the raw host side-chain. Each trace combines left and right energy, so stereo content of opposite polarity does not cancel.

The resolution is 2048, 4096, 8192 or 16384 samples. Larger transforms separate close frequencies better and cover a longer stretch of time. The analyser changes neither the audio nor the latency.

The floor is -60, -96 or -120 dBFS with a fixed top of +6 dBFS. Its scale sits at the right of the graph, independent of the EQ graph's range.

Rising levels attack at once; the release speed sets the fall, with time constants of 100, 350 or 1200 ms. Display tilt runs from -6 to +6 dB/oct around a pivot at 1 kHz and changes only the drawing, never the frequency Grab measures.

Freeze holds the measured frame and its resolution. A frozen preference restored from a preset or a project starts as "Frozen (empty)" until it is resumed, because audio snapshots are never saved. A disconnected side-chain clears its trace. While a coherent frame is unavailable, "Analyzer waiting" keeps the last coherent measurement on screen.

The analyser preferences are saved with presets and host state, apart from the processing parameters.)help",

// overlap
R"help(An optional analyser display in the Analyzer menu: a faint ribbon marks the frequency bins where Post and the connected external source are both above -72 dBFS and within 12 dB of each other for at least 100 ms.

It is a display heuristic, not a verdict on the mix: it proves no masking, no phase trouble and no need to cut. Per-bin levels and the drawing change with the analyser resolution.

It compares the current measured levels, not a lingering release tail. A disconnected source clears the external trace and the ribbon; Freeze holds the captured measurement.

Showing it adds no dynamic processing and enables no external detector. Comparison across instances and automatic EQ matching are not finished.)help",

// levels
R"help(Gain Scale scales all static band gains together: 1.00 means 100%, 0.00 removes the static gain adjustments and 2.00 doubles them. Filters without a gain control, such as cuts and notches, are not bypassed at zero. Nodes keep their stored gains while Gain Scale changes the curves and the audio, so the settings you edit stay visible.

Output is a global trim after processing, separate from the Auto Gain estimate. Polarity inverts the sign of the output.

Saturation and its rotary Drive control stay visible above the graph on every control page. "View" opens the separate, editable parameter console, which closes together with Harlune. "Analyzer" opens the spectrum settings. The centre preset button names the source preset or the Untitled state.

Saturation is an optional soft clip at 4x oversampling, placed after the EQ and before the Output trim. Drive runs from 0 to 100% with 50% as its midpoint; it is a drive amount, not a wet/dry mix. The distortion depends on the signal level, consists mainly of odd harmonics and gets no automatic makeup gain, so compare at matched levels.

Saturation starts Off for older presets and adds no latency as long as it has not been enabled since the last preparation. Enabling it adds 61 samples of reported latency. Switching it Off keeps that delay until the host prepares playback again, so that the latency does not drop in mid-stream; Drive 0 returns the delayed clean signal.

"Comp" opens the separate Four-Band Compressor window, the Mode selector chooses the processing mode, and the Musical Smoothing control opens its own window. These stages can also be reached through host automation and the View console.

Bypass passes the main input through without processing, while the analyser still captures Pre, Post and a connected external source. Compare levels and listen before deciding.)help",

// state
R"help("Save" and "Load" use Harlune preset files. Host projects also store the active EQ and the analyser preferences. Invalid state is rejected before it can partly replace the current settings.

A normal click on "Copy" or "Paste" transfers one band between instances; a right-click on either opens a menu with band and full-preset commands. Cmd+Shift+C copies and Cmd+Shift+V pastes the complete preset. The clipboard is used only by these commands.

A complete preset holds the active processing settings and the analyser display preferences. Pasting a different complete preset is one Undo step, an invalid paste changes nothing, and band paste stays a separate operation.

Undo and Redo restore edits; a group drag or a Sketch replace is one step. A/B compares two working settings and lets you return to the other one while editing.

The preset controls sit above Saturation Drive: Load, the current preset name and Save. Load, or a click on the name, opens the native file browser, whose Search field and macOS search locations find presets in any accessible folder or drive, so no fixed preset folder is needed. Load accepts ".cadra" files and the supported subset of Pro-Q 4 ".ffp" presets, and reports unsupported Pro-Q features during the conversion. Save writes the current settings as a ".cadra" file wherever you choose. Cancelling a dialog changes nothing. The middle button shows the preset name, with the full name in its tooltip. There is no built-in menu of starting points. Reset removes all EQ bands and keeps the global audio controls.

Reset sits centred directly below the preset name. At compact window widths, A/B, "+ Band", Snap and Auto move below the logo to leave room for the preset controls.

Saved state holds the active A/B snapshot, not both working slots. Solo and frozen measurements are never saved. Opening or searching help changes neither the processing settings nor the analyser preferences.)help",

// meters-solo
R"help(The output meter shows sample peaks in dBFS, draws positive levels as overload and holds a numeric peak so that brief events are noticed; click the peak readout to reset it. It is neither a true-peak meter nor a loudness meter and reports no integrated LUFS.

Solo auditions a band-pass region around the selected frequency. It is temporary: it clears when the editor closes and is never stored in presets or projects. Turning Solo off returns the complete processed signal. Judge the result on the full mix, not only in Solo.)help",

// precision
R"help(The sliding inspector always shows Frequency, Gain and Q. "Band / Routing", "Dynamics", "Side-chain", "Spectral" and "Output / MIDI" show the other controls in the same reserved area below the graph.

Hold Shift while dragging a control to move it at one tenth of the normal speed; Shift may be pressed or released during the drag. The numeric box takes exact values.

Precision follows the host parameters: gain and output trim move in 0.01 dB, Q in 0.001, and the dynamic range, the manual threshold and the automatic threshold offset in 0.1 dB steps. Gain Scale shows percentages, 100% being the 1.0 multiplier.

The Band selector reaches all 24 slots, bypassed and empty ones included. Used reserves a slot; On enables or bypasses processing while the slot stays occupied; Remove frees it. Adding a band never overwrites a bypassed occupied band, and new bands start with fresh settings.

Speakers selects all channels, all except LFE, or one of up to 16 actual host channel positions. A channel that is absent from the current layout is not processed. New bands exclude LFE.

Stereo Placement chooses Stereo, Left, Right, Mid or Side. Output balance exists for stereo tracks, on a Left/Right or a Mid/Side basis.)help",

// spectral
R"help("Spectral" switches the selected Bell or Shelf band to Harlune's own linear-phase frequency-bin processor. The static Gain still shapes its response, and Dynamic with a signed Range gives signal-dependent correction. Lower Density spreads the correction over wider areas; higher Density focuses it on narrower detail.

"3 dB/oct tilt" weights the detector spectrum around 1 kHz so that higher frequencies trigger more strongly. It changes only the spectral trigger, not the audible curve or the analyser tilt. A newly enabled spectral band starts with it on.

The manual threshold uses calibrated bin amplitude. Auto uses a weighted spectral baseline with crest-dependent timing and aims at tonal outliers rather than broadband noise. Threshold offset moves that baseline in the same direction as for ordinary dynamics. Spectral Auto differs from the broadband detector and does not promise the response of another product.

The engine uses a 2048-sample window and a 512-sample hop and reports 2560 samples of total delay, scheduled work included. The non-spectral EQ stays in series so that the whole main signal has one delay, external detector signals stay aligned, and global and host bypass return the exactly delayed dry signal.

Instances start at zero latency while Natural Phase, Linear Phase, spectral bands and Saturation are off. Enabling Spectral asks the host for its delay (stop and restart playback if the host needs that to update its compensation). After all spectral bands are disabled, the delay stays until the next host preparation or plug-in reload. A saved spectral state declares its delay before rendering.

The full Linear Phase and Natural Phase processing modes are also available.)help",

// midi
R"help(Enable "Receive MIDI" under "Output / MIDI" and route controller data to Harlune in your host.

To learn a controller:
1. Right-click a knob, button or menu and choose "MIDI Learn".
2. The control shows a pulsing red outline while it waits.
3. The first controller message assigns its channel and CC without changing the value; later messages move the control.

"Cancel MIDI Learn" or Escape stops the waiting. Choosing MIDI Learn switches Receive MIDI on.

Each assignment is one channel plus one CC, and each control has at most one. Learning a pair that is already in use moves it to the new control.

Band controls follow the band chosen in the Band selector, so one controller adjusts whichever band is selected. A learned Threshold follows the automatic offset while automatic threshold or automatic dynamics is on. A learned button does what a click does: On also claims an empty band slot, turning Used off also turns On off, and switching Used or Spectral on brings the same settings on as a click. A learned Slope also selects the continuous slope, and the dB/oct menu learns that same continuous Slope, not 6 dB steps.

"Forget MIDI" in a control's right-click menu removes its assignment, and "Clear all MIDI assignments" removes every one. "Assignments..." under Output / MIDI lists all assignments with Forget and Clear all.

Assignments are saved with the host project of this instance. Harlune presets (Load and Save), copied preset text, A/B and the Pro-Q 4 import never change them. Host settings saved by this version carry the assignments, so restoring them replaces the current ones, while older host settings without assignments leave them as they are.

Without a learned assignment, a fixed map applies on every channel:
- CC7: output level
- CC10: output balance
- CC16: frequency of the selected band
- CC17: gain of the selected band
- CC18: Q of the selected band
- CC19: threshold of the selected band
- CC20: dynamic range of the selected band

A learned assignment wins for its channel and CC.

The selected band's Frequency, Gain, Q, Threshold and Range, and the Output and output balance, take effect at their positions inside the incoming block, except a learned Threshold while it follows the automatic offset. All other controls, the compressor's knobs included, follow at the plug-in's 30 Hz update rate. Buttons switch on at values of 64 and above; menus divide 0 to 127 into near-equal zones. When more than about 1,000 such messages arrive between two updates, the extra ones are dropped and the next one restores the latest value.

With Receive MIDI off every controller is ignored. Controllers 120 to 127 (channel mode messages) are always ignored, so a host's MIDI panic can neither learn nor move a control.

MIDI delivery depends on the plug-in format and on the host's routing. NRPN, 14-bit and relative controllers, hardware control surfaces and general sample-offset host automation are not supported.)help",

// modes
R"help(The Mode selector above the graph chooses the processing mode, which is also available in View and through host automation.

1. Zero Latency: ordinary non-spectral bands use minimum-phase IIR processing without algorithmic delay. Spectral bands and Saturation can still add their own delay.
2. Natural Phase: minimum-phase EQ at 4x the host sample rate with FIR upsampling and downsampling, adding 96 samples of delay. Mono and stereo only, at host rates from 8 to 192 kHz; not for multichannel instances.
3. Linear Phase: active bands go through the frequency-bin engine with a 2048-sample window and a 512-sample hop, with 2560 samples of reported delay. Dynamic gain changes and the nonlinear stages after it do not guarantee a strictly symmetrical impulse response.

Latency compensation: once Linear Phase or a spectral band is engaged, its 2560-sample delay stays until the next host preparation or plug-in reload. Saturation can add its own delay, and Natural Phase adds 96 samples while it is selected; the host receives the combined latency. After a return to Zero Latency, a fresh preparation restores zero delay only when every other latency-adding stage is off. Stop and restart playback if your DAW needs that to update its compensation.)help",

// smoothing
R"help(The Musical Smoothing window opens from its control above the graph. Its On control enables the stage, and five controls set Depth, Sensitivity, Sharpness, Attack and Release. Closing the window leaves the settings active; the same parameters are in View and in host automation.

The stage is a dynamic resonance suppression for harsh spectral resonances. It measures eight fixed frequency regions from 160 Hz to 12.5 kHz against their neighbours and applies dynamic Bell cuts. Its attack and release coefficients are derived from the sample rate and updated per sample, so the timing does not depend on the host's buffer size; identical output at different sample rates is not promised.

The controls:
- Musical Smoothing: the global switch of the stage.
- Smoothing Depth (0-100%): scales the response to the detected prominence; each cut is capped at 18 dB.
- Smoothing Sensitivity (-24 to +12 dB): the onset threshold of the detection.
- Smoothing Sharpness (0.5 to 5.0): the selectivity of the fixed detector filters and of the Bell cuts.
- Smoothing Attack (0.5 to 50 ms): how fast a cut engages when a harsh resonance arises.
- Smoothing Release (10 to 500 ms): the recovery to a transparent response.)help",

// compressor
R"help(Harlune includes an integrated four-band dynamic compressor with Linkwitz-Riley crossovers.
- Four bands, Low, Low Mid, High Mid and High, separated by adjustable crossovers (Crossover 1, 2 and 3).
- Per band: Threshold (-60 to 0 dB), Ratio (1:1 to 20:1), Attack (0.1 to 300 ms), Release (10 to 5000 ms), Soft Knee (0 to 24 dB) and Makeup Gain (-12 to +12 dB).
- Manual makeup only; there is no automatic makeup stage.
- Vector-drawn brushed-steel rotary knobs.
- "Comp" above the graph opens the Four-Band Compressor window, whose graph has draggable crossover dividers and whose controls hold the band settings.
- All parameters are also in View and in host automation.

Compressor presets: Load, the current name and Save take the place of built-in starting presets. Save writes a ".cadracomp" file that holds only compression On, the three crossovers and each band's enabled switch, Threshold, Ratio, Attack, Release, Knee and Makeup. The EQ, the analyser preferences, the global controls and the main preset name stay unchanged, and a recall is one Undo step. Load, or a click on the name, browses or searches any accessible folder or drive; Save lets you choose a location; cancelling changes nothing. A star beside a loaded or saved name means that its compressor controls have changed since. A newly opened editor starts with "Current settings" as the name while keeping the controls the host restored.

Torvik Comp import (experimental): Load also accepts supported ".torvikcompreset" files and shows a conversion summary before "Apply to four bands" or "Cancel". The shared Threshold, Ratio, Attack, Release and Knee are copied to all four bands, with range limits and rounding shown. Compression and all bands are enabled, each band's Makeup becomes 0 dB, and the current crossovers stay. Torvik input and output trim, wet/dry, hold, range, side-chain, stereo link, auto gain, style and saturation are not converted. The result is a starting point for listening, not a reproduction of broadband Torvik Comp processing. The imported file itself stays unchanged; saving the result as ".cadracomp" makes it recallable.)help",

// preview-limits
R"help(Ordinary bands use minimum-phase processing without algorithmic latency. Natural Phase adds 96 samples for supported mono and stereo instances at 8 to 192 kHz. Linear Phase and spectral dynamic bands add 2560 samples of reported delay. Matching input and output layouts of up to 16 channels with per-band speaker selection are accepted. Harlune is built as a VST3 plug-in.

The feature set is still being completed. The processing modes (Zero Latency, Natural Phase, Linear Phase), four-band compression with manual makeup and Musical Smoothing with timing derived from the sample rate are implemented. "Comp" opens the compressor window, the Mode selector chooses the mode and Musical Smoothing has its own window; both stay reachable through the parameter console and host automation. Character modes, Brickwall filters, EQ matching and cross-instance collision are in progress. Multichannel acceptance and speaker routing must be verified in each DAW before any immersive claim.

Hardware control surfaces, sample-offset automation, full screen and user scaling are unfinished. GPU acceleration and the capacity for many instances are not verified. Host automation follows the normal JUCE processing block boundaries, not a verified sample-accurate queue.

Flat Tilt is a distributed-shelf approximation, Static Auto Gain an estimate and the Post / external overlap a heuristic display; none of them is a promise about loudness or about whether a mix is right.

Support of a host format does not by itself establish every playback, automation and recall case in every DAW. The preview label stays until the remaining requirements pass their acceptance checks.)help",

} };
} // namespace

// Looks a body up by its zero-based place in the array: 0 gives the overview text and 24 the
// preview limits. Nothing is copied or allocated. The returned view points into a string literal,
// which lives as long as the program's code stays loaded, so a caller may keep the view without
// owning the text. The array is constant, so calls change no state and need no order or lock. As
// each of the 25 bodies has text, an empty result means that the index was out of range.
std::string_view topicBody (std::size_t index)
{
    // The size test has to guard the subscript, because operator[] on std::array is not required
    // to check its range and reading past the end is undefined. Only the chosen side of the
    // conditional is evaluated: 24 < 25 reads the last body, while 25 skips the read and yields an
    // empty view. The index is unsigned, so a -1 converted on the way in becomes a huge value and
    // also ends up empty. That empty view has length 0 and a null data pointer, so callers should
    // go by its size and not treat data() as a C string.
    return index < bodies.size() ? bodies[index] : std::string_view {};
}
} // namespace cadra::help
