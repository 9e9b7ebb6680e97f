// The soil model's section of the storage content file (state/soil_storage_section.h),
// in this process's file: written at the end of the run into the output folder, read at
// the set-up from the initial-state folder.

#include "framework/grid_file_format.h"
#include "subsurface/soil/state/soil_storage_section.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

void unsatzonmodellklasse::WriteStorageContent(bool append) {
  write_soil_storage_section(log(), StorageContentWritePath(settings_.storage_file), append,
                             {subbasins_, settings_.subbasins, TracerCount}, runoff_, lakes_.lake_switch != 0);
}

void unsatzonmodellklasse::ReadStorageContent() {
  read_soil_storage_section(log(), PrefixPath(input_directory(), settings_.storage_file),
                            {subbasins_, settings_.subbasins, TracerCount}, runoff_);
}

}  // namespace tolvo
