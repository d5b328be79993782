# Every change this build makes to Debian's JUCE 7.0.5, in one place. A patched module is copied into
# the build tree once, each patched file is written there from the installed original with its
# replacements, and the module's sources and headers are taken from the copy; the installed modules
# are left as they are. Each patch below says why it is there. A replacement that no longer finds its
# text stops the configure: a JUCE other than 7.0.5 needs each patch looked at again.
get_target_property(HARLUNE_JUCE_MODULES juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
set(HARLUNE_PATCHED_MODULES "${CMAKE_BINARY_DIR}/juce-patched")

# harlune_juce_patch(<module> <file within the module> OLD <text> NEW <text> [OLD <text> NEW <text> ...])
function(harlune_juce_patch module file)
    set(original "${HARLUNE_JUCE_MODULES}/${module}/${file}")
    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "JUCE patch: ${module}/${file} does not exist")
    endif()
    # A file patched for more than one reason takes each patch in turn.
    get_property(patched GLOBAL PROPERTY "HARLUNE_PATCH_${module}/${file}" SET)
    if(patched)
        get_property(text GLOBAL PROPERTY "HARLUNE_PATCH_${module}/${file}")
    else()
        file(READ "${original}" text)
    endif()
    # Arguments are read one by one (ARGVn): C++ text holds semicolons, which would split a list.
    math(EXPR remainder "(${ARGC} - 2) % 4")
    if(ARGC LESS 6 OR NOT remainder EQUAL 0)
        message(FATAL_ERROR "JUCE patch of ${module}/${file}: give OLD <text> NEW <text> pairs")
    endif()
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 2 ${last} 4)
        math(EXPR j "${i} + 1")
        math(EXPR k "${i} + 2")
        math(EXPR l "${i} + 3")
        if(NOT "${ARGV${i}}" STREQUAL "OLD" OR NOT "${ARGV${k}}" STREQUAL "NEW")
            message(FATAL_ERROR "JUCE patch of ${module}/${file}: give OLD <text> NEW <text> pairs")
        endif()
        set(old "${ARGV${j}}")
        set(new "${ARGV${l}}")
        string(FIND "${text}" "${old}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "JUCE patch: ${module}/${file} is not the JUCE 7.0.5 file this build patches")
        endif()
        string(REPLACE "${old}" "${new}" text "${text}")
    endforeach()
    set_property(GLOBAL APPEND PROPERTY HARLUNE_PATCHED_MODULE_LIST "${module}")
    set_property(GLOBAL APPEND PROPERTY "HARLUNE_PATCHED_FILES_${module}" "${file}")
    set_property(GLOBAL PROPERTY "HARLUNE_PATCH_${module}/${file}" "${text}")
endfunction()

# Copies each patched module (unchanged files keep their time stamps, so nothing rebuilds), writes the
# patched files only where their text changed, and points the module's targets at the copy.
function(harlune_apply_juce_patches)
    get_property(modules GLOBAL PROPERTY HARLUNE_PATCHED_MODULE_LIST)
    if(NOT modules)
        return()
    endif()
    list(REMOVE_DUPLICATES modules)

    # What the last configure patched: a file no longer patched is copied back from the original with
    # the original's old time stamp, which would leave its patched objects standing, so it is touched;
    # a module no longer patched at all is removed, or its headers would still be found first.
    set(manifest "${HARLUNE_PATCHED_MODULES}/patched-files.txt")
    set(previous "")
    if(EXISTS "${manifest}")
        file(STRINGS "${manifest}" previous)
    endif()
    set(entries "")
    foreach(module IN LISTS modules)
        get_property(files GLOBAL PROPERTY "HARLUNE_PATCHED_FILES_${module}")
        list(REMOVE_DUPLICATES files)
        foreach(file IN LISTS files)
            list(APPEND entries "${module}/${file}")
        endforeach()
    endforeach()
    set(unpatched "")
    foreach(entry IN LISTS previous)
        if(entry MATCHES "^(juce_[A-Za-z0-9_]+)/" AND NOT entry IN_LIST entries)
            set(module "${CMAKE_MATCH_1}")
            if(module IN_LIST modules)
                list(APPEND unpatched "${entry}")
            else()
                file(REMOVE_RECURSE "${HARLUNE_PATCHED_MODULES}/${module}")
            endif()
        endif()
    endforeach()

    foreach(module IN LISTS modules)
        get_property(files GLOBAL PROPERTY "HARLUNE_PATCHED_FILES_${module}")
        set(excluded "")
        foreach(file IN LISTS files)
            get_filename_component(name "${file}" NAME)
            list(APPEND excluded PATTERN "${name}" EXCLUDE)
        endforeach()
        file(COPY "${HARLUNE_JUCE_MODULES}/${module}" DESTINATION "${HARLUNE_PATCHED_MODULES}" ${excluded})
        foreach(file IN LISTS files)
            get_property(text GLOBAL PROPERTY "HARLUNE_PATCH_${module}/${file}")
            set(target_file "${HARLUNE_PATCHED_MODULES}/${module}/${file}")
            set(current "")
            if(EXISTS "${target_file}")
                file(READ "${target_file}" current)
            endif()
            if(NOT current STREQUAL text)
                file(WRITE "${target_file}" "${text}")
            endif()
        endforeach()
        foreach(entry IN LISTS unpatched)
            if(entry MATCHES "^${module}/")
                file(TOUCH "${HARLUNE_PATCHED_MODULES}/${entry}")
            endif()
        endforeach()
        # The module's own target, and the per-format wrapper targets JUCE makes of the plug-in client.
        foreach(target ${module} ${module}_utils ${module}_VST3)
            if(TARGET ${target})
                get_target_property(sources ${target} INTERFACE_SOURCES)
                if(sources)
                    string(REPLACE "${HARLUNE_JUCE_MODULES}/${module}/" "${HARLUNE_PATCHED_MODULES}/${module}/"
                           sources "${sources}")
                    set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${sources}")
                endif()
            endif()
        endforeach()
    endforeach()
    list(JOIN entries "\n" manifest_text)
    file(WRITE "${manifest}" "${manifest_text}\n")
    # Headers are found in the copies first (cmake/Plugin.cmake). A module copied here for the first
    # time (or removed) changes which header every file including it reads, though no file it depends
    # on changed: neither ninja nor ccache would notice, and old objects would be linked with new
    # ones. The set of patched modules goes into every compile command instead, so a change of it
    # rebuilds everything.
    set(HARLUNE_JUCE_INCLUDE_FIRST "${HARLUNE_PATCHED_MODULES}" PARENT_SCOPE)
    list(SORT modules)
    list(JOIN modules "+" module_names)
    set(HARLUNE_JUCE_PATCHED_MODULE_NAMES "${module_names}" PARENT_SCOPE)
endfunction()

# Clang 19 and later reject juce_AudioPluginInstance.h: it declares a constructor template whose body
# calls an AudioProcessor constructor that does not exist (its array parameter decays to a pointer that
# nothing accepts). Older compilers never checked the body because nothing instantiates it, and nothing
# can (a constructor's template argument cannot be given and is not deducible here).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 19)
    harlune_juce_patch(juce_audio_processors processors/juce_AudioPluginInstance.h
        OLD "    template <size_t numLayouts>\n    AudioPluginInstance (const short channelLayoutList[numLayouts][2]) : AudioProcessor (channelLayoutList) {}\n"
        NEW "")
endif()

# A host's IMidiMapping query indexes the wrapper's controller table with the channel and controller
# it passes, unchecked, and always answers that a mapping exists: a wrong channel reads outside the
# table, and a controller past the last one (Steinberg's validator asks for 130) gets a mapping.
# Outside 16 channels and the VST3 controller numbers, the answer is "no mapping".
harlune_juce_patch(juce_audio_plugin_client VST3/juce_VST3_Wrapper.cpp
    OLD "       #if JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS\n        resultID = midiControllerToParameter[channel][midiControllerNumber];\n        return kResultTrue;"
    NEW "       #if JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS\n        if (! isPositiveAndBelow ((int) channel, (int) numMIDIChannels)\n            || ! isPositiveAndBelow ((int) midiControllerNumber, (int) Vst::kCountCtrlNumber))\n            return kResultFalse;\n\n        resultID = midiControllerToParameter[channel][midiControllerNumber];\n        return kResultTrue;")


# With no editor attached, the plug-in's own message thread (one per process, shared by its instances)
# polled its queue and slept 1 ms between empty polls: about 900 wake-ups a second and some 2 % of a
# core for as long as the plug-in is loaded. It now sleeps in poll() on the run loop's descriptors
# (the message queue, which the timer thread posts to as timers fall due, and the X connection) until
# one has something, so timers and messages run as they arrive and an idle plug-in wakes only for
# them. The descriptors are polled without the run loop's lock, so a host attaching its own run loop
# meanwhile is not held up; a pipe wakes the thread when it is told to stop, and a wait ends after
# 100 ms at most, for a descriptor another thread might register meanwhile. What that one poll found
# ready is dispatched straight away: going through dispatchNextMessageOnSystemQueue polled every
# descriptor twice more per wake-up (once to find the ready one, once more to find nothing left),
# together about as much as the timers' own work. The wrapper includes the run loop's internals
# ahead of the thread, which now uses them.
harlune_juce_patch(juce_audio_plugin_client utility/juce_LinuxMessageThread.h
    OLD "#if JUCE_LINUX || JUCE_BSD\n\nnamespace juce\n{\n"
    NEW "#if JUCE_LINUX || JUCE_BSD\n\n#include <fcntl.h>\n#include <poll.h>\n#include <unistd.h>\n\nnamespace juce\n{\n"
    OLD "    MessageThread() : Thread (\"JUCE Plugin Message Thread\")\n    {\n        start();\n    }\n"
    NEW "    MessageThread() : Thread (\"JUCE Plugin Message Thread\")\n    {\n        [[maybe_unused]] const auto made = ::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK);\n        jassert (made == 0);\n        start();\n    }\n"
    OLD "        MessageManager::getInstance()->stopDispatchLoop();\n        stop();\n    }\n"
    NEW "        MessageManager::getInstance()->stopDispatchLoop();\n        stop();\n        ::close (wakePipe[0]);\n        ::close (wakePipe[1]);\n    }\n"
    OLD "        signalThreadShouldExit();\n        stopThread (-1);\n"
    NEW "        signalThreadShouldExit();\n        const char wake = 1;\n        [[maybe_unused]] const auto written = ::write (wakePipe[1], &wake, 1);\n        stopThread (-1);\n"
    OLD "        while (! threadShouldExit())\n        {\n            if (! dispatchNextMessageOnSystemQueue (true))\n                Thread::sleep (1);\n        }\n"
    NEW "        while (! threadShouldExit())\n            dispatchWhenReady();\n"
    OLD "private:\n    WaitableEvent threadInitialised;\n"
    NEW "private:\n    void dispatchWhenReady()\n    {\n        const auto fds = LinuxEventLoopInternal::getRegisteredFds();\n        pollfds.clear();\n        pollfds.push_back ({ wakePipe[0], POLLIN, 0 });\n\n        for (auto fd : fds)\n            pollfds.push_back ({ fd, POLLIN, 0 });\n\n        if (::poll (pollfds.data(), (nfds_t) pollfds.size(), 100) <= 0)\n            return;\n\n        if ((pollfds[0].revents & POLLIN) != 0)\n        {\n            char drained[16];\n            while (::read (wakePipe[0], drained, sizeof (drained)) > 0) {}\n        }\n\n        for (size_t i = 1; i < pollfds.size(); ++i)\n            if (pollfds[i].revents != 0)\n                LinuxEventLoopInternal::invokeEventLoopCallbackForFd (pollfds[i].fd);\n    }\n\n    WaitableEvent threadInitialised;\n    int wakePipe[2] { -1, -1 };\n    std::vector<pollfd> pollfds;\n")
harlune_juce_patch(juce_audio_plugin_client VST3/juce_VST3_Wrapper.cpp
    OLD "#include \"../utility/juce_LinuxMessageThread.h\"\n"
    NEW "#if JUCE_LINUX || JUCE_BSD\n #include \"juce_events/native/juce_linux_EventLoopInternal.h\"\n#endif\n#include \"../utility/juce_LinuxMessageThread.h\"\n"
    OLD "#if JUCE_LINUX || JUCE_BSD\n #include \"juce_events/native/juce_linux_EventLoopInternal.h\"\n #include <unordered_map>\n#endif\n"
    NEW "#if JUCE_LINUX || JUCE_BSD\n #include <unordered_map>\n#endif\n")

# The timer thread's hand-over. Each time timers fall due, JUCE's timer thread posts one message and
# waits until the message thread has run the timers. The message thread told it so while still
# holding the timer list's lock, through a WaitableEvent that notifies under its own mutex: the
# woken timer thread blocked at once on that mutex and then on the list's lock, so every timer tick
# cost the message thread three wake-up calls (each able to hand the processor to the timer thread
# there and then) instead of one, and the timer thread two needless sleeps. The list's lock is now
# released first, and the hand-over uses an event that notifies after releasing its mutex and
# answers a zero wait without sleeping. Only the timer thread waits on it and the timer thread's
# owner, on the message thread, is the only other user, so the event outlives every call.
harlune_juce_patch(juce_events timers/juce_Timer.cpp
    OLD "        auto timeout = Time::getMillisecondCounter() + 100;\n\n        const LockType::ScopedLockType sl (lock);\n\n        while (! timers.empty())\n        {\n            auto& first = timers.front();\n\n            if (first.countdownMs > 0)\n                break;\n\n            auto* timer = first.timer;\n            first.countdownMs = timer->timerPeriodMs;\n            shuffleTimerBackInQueue (0);\n            notify();\n\n            const LockType::ScopedUnlockType ul (lock);\n\n            JUCE_TRY\n            {\n                timer->timerCallback();\n            }\n            JUCE_CATCH_EXCEPTION\n\n            // avoid getting stuck in a loop if a timer callback repeatedly takes too long\n            if (Time::getMillisecondCounter() > timeout)\n                break;\n        }\n\n        callbackArrived.signal();\n"
    NEW "        auto timeout = Time::getMillisecondCounter() + 100;\n\n        {\n            const LockType::ScopedLockType sl (lock);\n\n            while (! timers.empty())\n            {\n                auto& first = timers.front();\n\n                if (first.countdownMs > 0)\n                    break;\n\n                auto* timer = first.timer;\n                first.countdownMs = timer->timerPeriodMs;\n                shuffleTimerBackInQueue (0);\n                notify();\n\n                const LockType::ScopedUnlockType ul (lock);\n\n                JUCE_TRY\n                {\n                    timer->timerCallback();\n                }\n                JUCE_CATCH_EXCEPTION\n\n                // avoid getting stuck in a loop if a timer callback repeatedly takes too long\n                if (Time::getMillisecondCounter() > timeout)\n                    break;\n            }\n        }\n\n        callbackArrived.signal();\n"
    OLD "    std::vector<TimerCountdown> timers;\n\n    WaitableEvent callbackArrived;\n"
    NEW "    std::vector<TimerCountdown> timers;\n\n    struct HandOverEvent\n    {\n        bool wait (int timeOutMilliseconds)\n        {\n            std::unique_lock<std::mutex> locked (mutex);\n\n            if (! triggered && (timeOutMilliseconds == 0\n                                || ! condition.wait_for (locked, std::chrono::milliseconds (timeOutMilliseconds),\n                                                         [this] { return triggered; })))\n                return false;\n\n            triggered = false;\n            return true;\n        }\n\n        void signal()\n        {\n            {\n                const std::lock_guard<std::mutex> locked (mutex);\n                triggered = true;\n            }\n\n            condition.notify_all();\n        }\n\n        std::mutex mutex;\n        std::condition_variable condition;\n        bool triggered = false;\n    };\n\n    HandOverEvent callbackArrived;\n")

# The parameter tree's timer. Twice a second at rest (more often while values move) it looked at
# every parameter's adapter (818 here, one map node and one adapter each, cold by then) to find which
# values to write into its tree, nearly always none: most of what the plug-in's message thread spent
# on it with the editor closed. The adapters of one tree now share one flag, which an adapter raises
# after its own whenever its value changes, and the flush looks at the adapters only when it takes
# that flag raised, so every change still reaches the tree at the next flush and copyState still
# flushes first. The flag is held by the adapters, not by the tree, so that the tree's class (its
# header, which every file using the tree sees) stays as it is.
harlune_juce_patch(juce_audio_processors utilities/juce_AudioProcessorValueTreeState.cpp
    OLD "    explicit ParameterAdapter (RangedAudioParameter& parameterIn)\n        : parameter (parameterIn),\n"
    NEW "    ParameterAdapter (RangedAudioParameter& parameterIn, std::shared_ptr<std::atomic<bool>> anyNeedsUpdateIn)\n        : anyNeedsUpdate (std::move (anyNeedsUpdateIn)),\n          parameter (parameterIn),\n"
    OLD "        return true;\n    }\n\n    ValueTree tree;\n"
    NEW "        return true;\n    }\n\n    ValueTree tree;\n    const std::shared_ptr<std::atomic<bool>> anyNeedsUpdate;\n"
    OLD "        listenersNeedCalling = false;\n        needsUpdate = true;\n    }\n"
    NEW "        listenersNeedCalling = false;\n        needsUpdate = true;\n        *anyNeedsUpdate = true;\n    }\n"
    OLD "    adapterTable.emplace (param.paramID, std::make_unique<ParameterAdapter> (param));\n"
    NEW "    auto anyNeedsUpdate = adapterTable.empty() ? std::make_shared<std::atomic<bool>> (true)\n                                               : adapterTable.begin()->second->anyNeedsUpdate;\n    *anyNeedsUpdate = true;\n    adapterTable.emplace (param.paramID, std::make_unique<ParameterAdapter> (param, anyNeedsUpdate));\n"
    OLD "    ScopedLock lock (valueTreeChanging);\n\n    bool anyUpdated = false;\n"
    NEW "    ScopedLock lock (valueTreeChanging);\n\n    if (adapterTable.empty() || ! adapterTable.begin()->second->anyNeedsUpdate->exchange (false))\n        return false;\n\n    bool anyUpdated = false;\n")

# Keys and modal state. JUCE hands a key to the focused component and then to each of its parents in
# turn until one uses it, even to parents that a modal component blocks. A component that is modal
# inside a plug-in's editor (a Label whose text entry is open is modal while it edits; the built-in
# file chooser is a modal child of the editor) has no window of its own, so a key its entry leaves
# unused (F1, Ctrl+Shift+C) or that arrives while the entry has just lost the focus went on into the
# editor, whose commands remove bands, select all or open the help. Blocked components get no mouse
# events; now they get no keys either: the walk stops at the first one (both for presses and for
# key-state changes).
harlune_juce_patch(juce_gui_basics windows/juce_ComponentPeer.cpp
    OLD "    for (auto* target = getTargetForKeyPress(); target != nullptr; target = target->getParentComponent())\n    {\n        const WeakReference<Component> deletionChecker (target);\n"
    NEW "    for (auto* target = getTargetForKeyPress(); target != nullptr; target = target->getParentComponent())\n    {\n        if (target->isCurrentlyBlockedByAnotherModalComponent())\n            break;\n\n        const WeakReference<Component> deletionChecker (target);\n")

# Keyboard focus of an embedded window. A plug-in's window is a child of the host's window. Many
# hosts and window managers put the X input focus back on their own top-level window after a click
# into the plug-in; X then still delivers every key typed with the pointer over the plug-in to the
# plug-in's window, but JUCE took the focus change for a loss: the text entry being edited lost its
# focus and closed (or, until its deferred focus-loss message ran, the editor beneath it took the
# keys), so typed text never reached it. A focus moved to one of the windows this one is embedded
# in is not a loss: the component focus stays where it is until the focus goes elsewhere.
harlune_juce_patch(juce_gui_basics native/x11/juce_linux_XWindowSystem.cpp
    OLD "void XWindowSystem::handleFocusOutEvent (LinuxComponentPeer* peer) const\n{\n    if (! isFocused ((::Window) peer->getNativeHandle()) && peer->focused)\n"
    NEW "void XWindowSystem::handleFocusOutEvent (LinuxComponentPeer* peer) const\n{\n    const auto focusMovedToAnEmbedder = [&]\n    {\n        if (peer->getParentWindow() == 0)\n            return false;\n\n        int revert = 0;\n        Window focusedWindow = 0;\n\n        {\n            XWindowSystemUtilities::ScopedXLock xLock;\n            X11Symbols::getInstance()->xGetInputFocus (display, &focusedWindow, &revert);\n        }\n\n        return focusedWindow != None && focusedWindow != PointerRoot\n            && isParentWindowOf (focusedWindow, (::Window) peer->getNativeHandle());\n    };\n\n    if (! isFocused ((::Window) peer->getNativeHandle()) && peer->focused && ! focusMovedToAnEmbedder())\n")

# Sorting an edge table's lines. Each line of a path's edge table collects its edge points in the
# order the path's outline is walked and is then sorted by x. A stroked analyser trace (hundreds of
# crossings a line, 30 times a second) crosses a line going right along one side of its outline and
# back left along the other, so a line comes as an ascending run then a descending one, each out of
# order only locally; std::sort took such lines in O(n log n), often through its heap-sort fallback,
# and was a fifth of the open editor's paint. A line is now split after its rightmost point, the
# second part reversed, both parts sorted by insertion (linear while the disorder is local) and
# merged. Points with the same x are summed afterwards, so any order that sorts by x gives the same
# table: the pixels drawn are the same. Short lines are sorted by insertion as std::sort sorted them;
# a line whose parts are not nearly in order, or longer than the merge's stack buffer, still goes to
# std::sort.
harlune_juce_patch(juce_graphics geometry/juce_EdgeTable.cpp
    OLD "void EdgeTable::sanitiseLevels (const bool useNonZeroWinding) noexcept\n{\n"
    NEW "namespace EdgeTableLineSort\n{\n    // Insertion sort that gives up after a number of moves, leaving the items a permutation.\n    template <typename Item>\n    static bool sortByInsertion (Item* items, int num, int& movesLeft) noexcept\n    {\n        for (int i = 1; i < num; ++i)\n        {\n            const auto item = items[i];\n            int j = i;\n\n            for (; j > 0 && item.x < items[j - 1].x; --j)\n            {\n                if (--movesLeft < 0)\n                {\n                    items[j] = item;\n                    return false;\n                }\n\n                items[j] = items[j - 1];\n            }\n\n            items[j] = item;\n        }\n\n        return true;\n    }\n\n    template <typename Item>\n    static void sortLine (Item* items, int num) noexcept\n    {\n        if (num <= 16)\n        {\n            int unlimited = num * num;\n            sortByInsertion (items, num, unlimited);\n            return;\n        }\n\n        int rightmost = 0;\n\n        for (int i = 1; i < num; ++i)\n            if (items[i].x > items[rightmost].x)\n                rightmost = i;\n\n        constexpr int bufferSize = 512;\n        const int leftCount = rightmost + 1, rightCount = num - leftCount;\n        int movesLeft = 4 * num;\n\n        if (rightCount > bufferSize)\n        {\n            std::sort (items, items + num);\n            return;\n        }\n\n        std::reverse (items + leftCount, items + num);\n\n        if (! sortByInsertion (items, leftCount, movesLeft)\n             || ! sortByInsertion (items + leftCount, rightCount, movesLeft))\n        {\n            std::sort (items, items + num);\n            return;\n        }\n\n        // Merged from the back, so only the right part needs a copy.\n        Item right[bufferSize];\n        std::copy (items + leftCount, items + num, right);\n\n        for (int i = leftCount - 1, j = rightCount - 1, k = num - 1; j >= 0; --k)\n            items[k] = (i >= 0 && items[i].x > right[j].x) ? items[i--] : right[j--];\n    }\n}\n\nvoid EdgeTable::sanitiseLevels (const bool useNonZeroWinding) noexcept\n{\n"
    OLD "            // sort the X coords\n            std::sort (items, itemsEnd);\n"
    NEW "            // sort the X coords\n            EdgeTableLineSort::sortLine (items, num);\n")

# Keyboard focus coming back to a window. When a window that lost the focus (to another application)
# gets it back through a click, X reports the focus gain only after the click, which may already have
# given a component the focus: a value box's text entry opens on the click's release. JUCE then moved
# the focus on to the component that had it before the loss, so the entry stayed open without the
# focus and what the user typed next went elsewhere. A component of the window that holds the focus
# when the gain arrives now keeps it.
harlune_juce_patch(juce_gui_basics native/x11/juce_linux_XWindowSystem.cpp
    OLD "    if (isFocused ((::Window) peer->getNativeHandle()) && ! peer->focused)\n    {\n        peer->focused = true;\n        peer->handleFocusGain();\n    }\n"
    NEW "    if (isFocused ((::Window) peer->getNativeHandle()) && ! peer->focused)\n    {\n        peer->focused = true;\n\n        if (! peer->getComponent().hasKeyboardFocus (true))\n            peer->handleFocusGain();\n    }\n")

# The software renderer's fill loops, which every editor paint on Linux goes through, step from pixel
# to pixel by a stride read at run time, so GCC vectorises them only by loading and storing each pixel
# on its own, and a vertical gradient looked its colour up again for every pixel of a line. They were
# about a third of the editor's paint: the gradient under the analyser's trace, solid fills, images
# blitted onto the window's ARGB image, and the clear before each repaint. Where the destination (and,
# for an image, the source) is packed, they now step by the pixel's own size and do the same
# operation on each pixel as before, on a copy of the pixel that is then stored (GCC vectorises a
# packed loop of pixels only so); a vertical linear gradient's colour is taken once per line. The
# pixels drawn are the same. Three-byte RGB pixels gain nothing on x86-64 without SSSE3.
harlune_juce_patch(juce_graphics native/juce_RenderingHelpers.h
    OLD "    const int destStride = destData.pixelStride;  \\\n    do { dest->op; dest = addBytesToPointer (dest, destStride); } while (--width > 0); \\\n"
    NEW "    const int destStride = destData.pixelStride;  \\\n    if (destStride == (int) sizeof (*dest)) \\\n        do { auto pixel = *dest; pixel.op; *dest++ = pixel; } while (--width > 0); \\\n    else \\\n        do { dest->op; dest = addBytesToPointer (dest, destStride); } while (--width > 0); \\\n"
    OLD "        void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept\n        {\n            auto* dest = getPixel (x);\n\n            if (alphaLevel < 0xff)\n                JUCE_PERFORM_PIXEL_OP_LOOP (blend (GradientType::getPixel (x++), (uint32) alphaLevel))\n"
    NEW "        void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept\n        {\n            auto* dest = getPixel (x);\n\n            if (isVerticalLinear())\n            {\n                const auto colour = GradientType::getPixel (x);\n\n                if (alphaLevel < 0xff)\n                    JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour, (uint32) alphaLevel))\n                else\n                    JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour))\n            }\n            else if (alphaLevel < 0xff)\n                JUCE_PERFORM_PIXEL_OP_LOOP (blend (GradientType::getPixel (x++), (uint32) alphaLevel))\n"
    OLD "        void handleEdgeTableLineFull (int x, int width) const noexcept\n        {\n            auto* dest = getPixel (x);\n            JUCE_PERFORM_PIXEL_OP_LOOP (blend (GradientType::getPixel (x++)))\n        }\n"
    NEW "        void handleEdgeTableLineFull (int x, int width) const noexcept\n        {\n            auto* dest = getPixel (x);\n\n            if (isVerticalLinear())\n            {\n                const auto colour = GradientType::getPixel (x);\n                JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour))\n            }\n            else\n                JUCE_PERFORM_PIXEL_OP_LOOP (blend (GradientType::getPixel (x++)))\n        }\n"
    OLD "        const Image::BitmapData& destData;\n        PixelType* linePixels;\n\n        forcedinline PixelType* getPixel (int x) const noexcept\n        {\n            return addBytesToPointer (linePixels, x * destData.pixelStride);\n        }\n\n        JUCE_DECLARE_NON_COPYABLE (Gradient)\n"
    NEW "        const Image::BitmapData& destData;\n        PixelType* linePixels;\n\n        forcedinline PixelType* getPixel (int x) const noexcept\n        {\n            return addBytesToPointer (linePixels, x * destData.pixelStride);\n        }\n\n        forcedinline bool isVerticalLinear() const noexcept\n        {\n            if constexpr (std::is_same_v<GradientType, GradientPixelIterators::Linear>)\n                return GradientType::vertical;\n            else\n                return false;\n        }\n\n        JUCE_DECLARE_NON_COPYABLE (Gradient)\n"
    OLD "                if (alphaLevel < 0xfe)\n                    JUCE_PERFORM_PIXEL_OP_LOOP (blend (*getSrcPixel (x++), (uint32) alphaLevel))\n"
    NEW "                if (alphaLevel < 0xfe)\n                    blendRow (dest, getSrcPixel (x), width, (uint32) alphaLevel);\n"
    OLD "                if (extraAlpha < 0xfe)\n                    JUCE_PERFORM_PIXEL_OP_LOOP (blend (*getSrcPixel (x++), (uint32) extraAlpha))\n"
    NEW "                if (extraAlpha < 0xfe)\n                    blendRow (dest, getSrcPixel (x), width, (uint32) extraAlpha);\n"
    OLD "                memcpy ((void*) dest, src, (size_t) (width * srcStride));\n            }\n            else\n            {\n"
    NEW "                memcpy ((void*) dest, src, (size_t) (width * srcStride));\n            }\n            else if (destStride == (int) sizeof (DestPixelType) && srcStride == (int) sizeof (SrcPixelType))\n            {\n                do { auto pixel = *dest; pixel.blend (*src++); *dest++ = pixel; } while (--width > 0);\n            }\n            else\n            {\n"
    OLD "        forcedinline void copyRow (DestPixelType* dest, SrcPixelType const* src, int width) const noexcept\n"
    NEW "        forcedinline void blendRow (DestPixelType* dest, SrcPixelType const* src, int width, uint32 alpha) const noexcept\n        {\n            const auto destStride = destData.pixelStride;\n            const auto srcStride  = srcData.pixelStride;\n\n            if (destStride == (int) sizeof (DestPixelType) && srcStride == (int) sizeof (SrcPixelType))\n            {\n                do { auto pixel = *dest; pixel.blend (*src++, alpha); *dest++ = pixel; } while (--width > 0);\n            }\n            else\n            {\n                do\n                {\n                    dest->blend (*src, alpha);\n                    dest = addBytesToPointer (dest, destStride);\n                    src  = addBytesToPointer (src, srcStride);\n                } while (--width > 0);\n            }\n        }\n\n        forcedinline void copyRow (DestPixelType* dest, SrcPixelType const* src, int width) const noexcept\n")

# Runs of one translucent colour. A vertical gradient's run (the analyser's Post fill, a tenth of the
# open editor's paint) and a translucent solid fill blend one colour into every pixel of a run.
# PixelARGB::blend does it two components at a time in 32-bit lanes, which GCC vectorises for x86-64
# only with emulated 32-bit multiplies. Into packed ARGB pixels, such a run is now blended a byte
# at a time with the same sum and clamp (each byte times 256 minus the colour's alpha, shifted down
# by 8, plus the colour's byte, at most 255), which vectorises with 16-bit multiplies. The pixels
# are the same; other pixel formats and spaced pixels take the loop they took.
harlune_juce_patch(juce_graphics native/juce_RenderingHelpers.h
    OLD "namespace EdgeTableFillers\n{\n"
    NEW "namespace EdgeTableFillers\n{\n    template <class PixelType>\n    forcedinline void blendRunWithOneColour (const Image::BitmapData& destData, PixelType* dest, PixelARGB colour, int width) noexcept\n    {\n        if constexpr (std::is_same_v<PixelType, PixelARGB>)\n        {\n            if (destData.pixelStride == (int) sizeof (PixelARGB))\n            {\n                const auto native = colour.getNativeARGB();\n                const auto alpha = 0x100u - (native >> 24);\n                uint8 source[4];\n                memcpy (source, &native, sizeof (source));\n                auto* bytes = reinterpret_cast<uint8*> (dest);\n\n                for (int i = 0; i < width; ++i, bytes += 4)\n                    for (int k = 0; k < 4; ++k)\n                        bytes[k] = (uint8) jmin (255u, (uint32) source[k] + (((uint32) bytes[k] * alpha) >> 8));\n\n                return;\n            }\n        }\n\n        JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour))\n    }\n\n"
    OLD "        inline void blendLine (PixelType* dest, PixelARGB colour, int width) const noexcept\n        {\n            JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour))\n        }\n"
    NEW "        inline void blendLine (PixelType* dest, PixelARGB colour, int width) const noexcept\n        {\n            blendRunWithOneColour (destData, dest, colour, width);\n        }\n"
    OLD "                if (alphaLevel < 0xff)\n                    JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour, (uint32) alphaLevel))\n                else\n                    JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour))\n"
    NEW "                if (alphaLevel < 0xff)\n                    JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour, (uint32) alphaLevel))\n                else\n                    blendRunWithOneColour (destData, dest, colour, width);\n"
    OLD "                const auto colour = GradientType::getPixel (x);\n                JUCE_PERFORM_PIXEL_OP_LOOP (blend (colour))\n"
    NEW "                const auto colour = GradientType::getPixel (x);\n                blendRunWithOneColour (destData, dest, colour, width);\n")

# The clear before each repaint. JUCE's Linux window clears every rectangle it is about to repaint
# whenever its image has an alpha channel, which it always has where X offers one, even for an opaque
# component, which paints every pixel of what it is given; on Windows JUCE clears only for a
# semi-transparent window. The clear was a twentieth of the open editor's paint. A window that is
# semi-transparent, or whose component is not opaque, is cleared as before.
harlune_juce_patch(juce_gui_basics native/juce_linux_Windowing.cpp
    OLD "                if (XWindowSystem::getInstance()->canUseARGBImages())\n                    for (auto& i : originalRepaintRegion)\n"
    NEW "                if (XWindowSystem::getInstance()->canUseARGBImages()\n                     && (isSemiTransparentWindow || ! peer.getComponent().isOpaque()))\n                    for (auto& i : originalRepaintRegion)\n")

harlune_apply_juce_patches()
