#pragma once
// The page script that reports the first paint, shared by the floor and the shell so both measure alike.
#include <string>

namespace tarnhold::bench {

// `report` is a JS function expression taking {timeOrigin, paint, kind}. First contentful paint where the
// engine reports it; otherwise the second frame after load.
inline std::string paint_probe(const std::string& report) {
    return "(() => {\n"
           "  const send = " +
           report +
           ";\n"
           "  let sent = false;\n"
           "  const done = (paint, kind) => {\n"
           "    if (sent) return; sent = true;\n"
           "    send({timeOrigin: performance.timeOrigin, paint, kind});\n"
           "  };\n"
           "  try {\n"
           "    new PerformanceObserver((list) => {\n"
           "      for (const e of list.getEntries())\n"
           "        if (e.name === 'first-contentful-paint') done(e.startTime, 'first-contentful-paint');\n"
           "    }).observe({type: 'paint', buffered: true});\n"
           "  } catch (e) {}\n"
           "  addEventListener('load', () => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(\n"
           "    () => done(performance.now(), 'second frame after load'))), 3000));\n"
           "})();\n";
}

}  // namespace tarnhold::bench
