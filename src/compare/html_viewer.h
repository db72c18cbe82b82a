// The 3D molecular viewer that HTML report pages carry inline: its minified script
// and the licence texts that must travel with it, built into the program from the
// exact version that report/package-lock.json pins (cmake/html_viewer.cmake).
#pragma once

#include <string_view>

namespace hingefit {

/// The viewer's minified JavaScript; empty in a build made without it.
std::string_view html_viewer_script();
/// The licence texts of the viewer and of the packages bundled into its script.
std::string_view html_viewer_licences();
/// The viewer's version, e.g. "2.5.5"; empty in a build made without it.
std::string_view html_viewer_version();

}  // namespace hingefit

namespace hingefit {

/// The report page's own script (report/page.js) and style (report/page.css), as
/// the build carries them.
std::string_view html_page_script();
std::string_view html_page_style();

}  // namespace hingefit
