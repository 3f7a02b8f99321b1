#pragma once
// Projects on disk: ProjectStore, the one owner of the projects folder, its scramble key and each
// project's write lock, through which every read and write of a project's table (data.csv, its 25
// columns and rows) and duplicate list (.hashes) goes; meta.txt; the scrambled files' atomic
// writes; the merge of a new row into the table; and the export writers.
#include "project/desktop_exports.hpp"
#include "project/encrypted_file.hpp"
#include "project/image_store.hpp"
#include "project/merge.hpp"
#include "project/project_paths.hpp"
#include "project/project_store.hpp"
#include "project/projects.hpp"
#include "project/result_row.hpp"
#include "project/result_table.hpp"
#include "project/scramble.hpp"
