/*
 * Pairs each sample crash with the cause, the mods or files blamed, a piece of the details, the
 * report file and the console line expected from it. The data sits in one table, built at the
 * first call of the accessor and then shared by reference, beside the path of the folder the
 * samples live in. Nothing here reads that folder or runs a check; the code that includes the
 * header does both. The memory figure is written into the expected texts, so giving the game
 * another amount means editing those rows.
 */
#pragma once
// The hand-written crash samples of tests/launch/crash_samples and what each must be read as. The
// game that crashes was given 1024 MB.
#include <string>
#include <vector>

#include "support/files.hpp"

namespace tarnhold::test {

// Inline, so the sources that include this header share one path object. The build must define
// TARNHOLD_SOURCE_DIR.
inline const fs::path kCrashSamples = fs::path(TARNHOLD_SOURCE_DIR) / "tests/launch/crash_samples";
// What each sample crash must be read as.
struct Sample {
    // Unique in the table, while a cause can repeat: graphics and graphics_driver both expect the
    // cause "graphics".
    std::string name;
    std::string cause;
    // Mod ids in some rows, jar file names in others such as duplicate_mods and damaged_files;
    // empty when nothing is blamed. Where the console line lists them, it keeps this order, joined
    // by ", ".
    std::vector<std::string> mods;
    // Only a fragment, so it may stop mid-sentence, as "Could not reserve enough" does.
    std::string details_part;  // found in `details`
    std::string report;        // the report's file name: "" none, "hs_err" the JVM's file
    // Does not always name what is in mods: the java_version row blames fancyfoliage, yet its line
    // speaks only of Java.
    std::string line;          // the console's cause line
};

// Rows are filled by position and nearly every field is a string, so two swapped values still
// compile and only show up as a failed expectation.
inline const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = {
        {"out_of_memory",
         "out_of_memory",
         {},
         "java.lang.OutOfMemoryError: Java heap space; the game had 1024 MB",
         "crash-2027-01-04_16.40.12-client.txt",
         "> Причина сбоя: игре не хватило памяти (выделено 1024 МБ)"},
        {"memory_unavailable",
         "memory_unavailable",
         {},
         "could not give the 1024 MB asked: Could not reserve enough",
         "",
         "> Причина сбоя: компьютер не смог выделить игре 1024 МБ памяти"},
        {"java_version",
         "java_version",
         {"fancyfoliage"},
         "compiled for Java 21: UnsupportedClassVersionError",
         "crash-2027-01-04_16.41.03-fml.txt",
         "> Причина сбоя: нужна другая версия Java"},
        {"mod_dependencies",
         "mod_dependencies",
         {"skyvault", "architectury", "cloth_config"},
         "architectury [9.1.12,) needed by skyvault, found [MISSING]; cloth_config [11,) needed by skyvault, found "
         "10.1.117",
         "",
         "> Причина сбоя: не хватает модов или их версии не подходят: skyvault, architectury, cloth_config"},
        {"duplicate_mods",
         "duplicate_mods",
         {"waystones-forge-1.20-14.1.3.jar", "waystones-forge-1.20-14.0.2.jar"},
         "waystones in waystones-forge-1.20-14.1.3.jar, waystones-forge-1.20-14.0.2.jar",
         "",
         "> Причина сбоя: один мод лежит в нескольких файлах: waystones-forge-1.20-14.1.3.jar, "
         "waystones-forge-1.20-14.0.2.jar"},
        {"mod_failed",
         "mod_failed",
         {"lanternlight"},
         "mod lanternlight failed: -- Mod loading issue for: lanternlight",
         "crash-2027-01-04_16.44.20-fml.txt",
         "> Причина сбоя: мод не смог загрузиться: lanternlight"},
        {"mod_failed_mixin",
         "mod_failed",
         {"frostfall"},
         "Mixin apply for mod frostfall failed",
         "",
         "> Причина сбоя: мод не смог загрузиться: frostfall"},
        {"graphics",
         "graphics",
         {},
         "GLFW error before init: [0x10007]GLX: Failed to create context",
         "crash-2027-01-04_16.46.00-client.txt",
         "> Причина сбоя: ошибка видеодрайвера или OpenGL"},
        {"graphics_driver",
         "graphics",
         {},
         "inside the graphics driver libnvidia-glcore.so.535.129.03",
         "hs_err",
         "> Причина сбоя: ошибка видеодрайвера или OpenGL"},
        {"damaged_files",
         "damaged_files",
         {"fmlcore-1.20.1-47.3.0.jar"},
         "damaged game files: Caused by: java.util.zip.ZipException: zip END header not found",
         "",
         "> Причина сбоя: файлы игры повреждены: fmlcore-1.20.1-47.3.0.jar. Проверьте файлы игры"},
        {"unknown",
         "unknown",
         {},
         "Description: Ticking entity / java.lang.NullPointerException: Cannot invoke",
         "crash-2027-01-04_16.48.31-server.txt",
         "> Причина сбоя: не распознана, подробности в отчёте о сбое"},
    };
    // The static table lives until the program exits, so callers may keep references into it.
    return all;
}

}  // namespace tarnhold::test
