#pragma once
// The reading engine: the RecognitionEngine interface (an image in, a document kind and its
// fields out) and its errors; the text-model engine (PpOcrEngine): its settings, where its files
// are and how it is loaded, and its stages (text detection, line recognition) for callers that
// read lines without the field rules; and the field rules that turn recognised lines into a
// passport or permit result. The ONNX Runtime layer stays inside.
#include "qjv/engine/engine.hpp"
#include "qjv/engine/engine_errors.hpp"
#include "qjv/engine/ppocr/model_loading.hpp"
#include "qjv/engine/ppocr/text_detector.hpp"
#include "qjv/engine/ppocr/text_recognizer.hpp"
#include "qjv/engine/rules/document_rules.hpp"
