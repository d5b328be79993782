# Run as a test (cmake -P): folders depend one way. A file may include our own headers only from
# the folders listed for its folder; the processor may reach the editor only to create it.
#
# Inside dsp/ every file sits in a folder: core/ (what the engines share) or one engine's folder. core/
# includes nothing from the engine folders. An engine folder may include, besides its own files and
# core/, only another engine's public headers: the headers of the classes the processor drives, listed
# below. Everything else in an engine's folder (its control step, render, kernels and their headers) is
# private to it.
cmake_minimum_required(VERSION 3.22)
if(NOT ROOT)
    message(FATAL_ERROR "pass -DROOT=<checkout>")
endif()

# folder -> folders of ours it must never include from
set(forbidden_dsp    plugin state editor panels)
set(forbidden_state  plugin editor panels)
set(forbidden_panels editor)

# dsp engine folder -> its public headers
set(dsp_engines analyser compressor eq natural resonance saturation spectral)
set(public_analyser   AnalyzerModel.h AnalyzerSettings.h AnalyzerSnapshot.h AnalyzerTelemetry.h)
set(public_compressor BandCompressor.h)
set(public_eq         DspEngine.h)
set(public_natural    NaturalProcessor.h)
set(public_resonance  ResonanceProcessor.h)
set(public_saturation SaturationProcessor.h)
set(public_spectral   SpectralProcessor.h)

set(violations "")
foreach(folder dsp state panels)
    file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        file(RELATIVE_PATH rel "${ROOT}" "${file}")
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS lines)
            string(STRIP "${line}" line)
            foreach(other IN LISTS forbidden_${folder})
                if(line MATCHES "\"${other}/")
                    list(APPEND violations "${rel}: ${line}")
                endif()
            endforeach()
        endforeach()

        if(NOT folder STREQUAL "dsp")
            continue()
        endif()
        if(NOT rel MATCHES "^dsp/([^/]+)/")
            list(APPEND violations "${rel}: a file of dsp/ outside core/ and the engine folders")
            continue()
        endif()
        set(own "${CMAKE_MATCH_1}")
        if(NOT own STREQUAL "core" AND NOT own IN_LIST dsp_engines)
            list(APPEND violations "${rel}: dsp/${own}/ is neither core/ nor a known engine folder")
            continue()
        endif()
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "\"dsp/([^/\"]+)/([^\"]+)\"")
                continue()
            endif()
            set(target "${CMAKE_MATCH_1}")
            set(header "${CMAKE_MATCH_2}")
            if(target STREQUAL own OR target STREQUAL "core")
                continue()
            endif()
            if(own STREQUAL "core")
                list(APPEND violations "${rel}: ${line} (core/ includes no engine)")
            elseif(NOT target IN_LIST dsp_engines OR NOT header IN_LIST public_${target})
                list(APPEND violations "${rel}: ${line} (private to dsp/${target}/)")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "includes against the folder order:\n  ${text}")
endif()
message(STATUS "folder includes follow dsp <- state <- plugin <- panels <- editor; dsp/core <- engines, engines share public headers only")
