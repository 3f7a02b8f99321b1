#pragma once
// The local models: the catalogue of the built-in engine and the downloadable vision-language
// model, their download states in manifest.json, and the download of a model's files from the
// model hub with their SHA-256 check.
#include "qjv/local_model/catalogue.hpp"
#include "qjv/local_model/download.hpp"
#include "qjv/local_model/file_lock.hpp"
#include "qjv/local_model/manifest.hpp"
