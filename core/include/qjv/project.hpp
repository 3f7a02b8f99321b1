#pragma once
// Projects on disk: the projects folder, each project's table (data.csv, its 25 columns and
// rows), its images and duplicate list (.hashes), meta.txt, the scramble key of these files and
// their atomic writes, the merge of a new row into the table, and the export writers.
#include "project/desktop_exports.hpp"
#include "project/encrypted_file.hpp"
#include "project/image_store.hpp"
#include "project/merge.hpp"
#include "project/project_paths.hpp"
#include "project/projects.hpp"
#include "project/result_row.hpp"
#include "project/result_table.hpp"
#include "project/scramble.hpp"
