// The file services in a page (system_file_services.h): whichever folder
// the page's front end put in place.
#include "system_file_services.h"

namespace plat {

namespace {

FileServices* page_folder = nullptr;

}  // namespace

FileServices& native_file_services() { return *page_folder; }

void set_native_file_services(FileServices& folder) { page_folder = &folder; }

}  // namespace plat
