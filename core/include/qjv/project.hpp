#pragma once
// Projects on disk: ProjectStore, the one owner of the projects folder, its scramble key and each
// project's write lock, through which every read and write of a project's table (data.csv, its 26
// columns and rows) and duplicate list (.hashes) goes; meta.txt; the scrambled files' atomic
// writes; the merge of a new row into the table; and the export writers.
#include "qjv/columns.hpp"
#include "qjv/project/encrypted_file.hpp"
#include "qjv/project/export_files.hpp"
#include "qjv/project/image_store.hpp"
#include "qjv/project/merge.hpp"
#include "qjv/project/operator_edits.hpp"
#include "qjv/project/project_paths.hpp"
#include "qjv/project/project_store.hpp"
#include "qjv/project/projects.hpp"
#include "qjv/project/recovery.hpp"
#include "qjv/project/result_table.hpp"
#include "qjv/project/scramble.hpp"
#include "qjv/project/table_file.hpp"
