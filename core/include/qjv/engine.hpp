#pragma once
// The reading engine: the RecognitionEngine interface (an image in, a document kind and its
// fields out) and its errors; the text-model engine (PpOcrEngine): its settings, where its files
// are and how it is loaded, and its stages (text detection, line recognition) for callers that
// read lines without the field rules; and the field rules that turn recognised lines into a
// passport or permit result. The ONNX Runtime layer stays inside.
#include "engine/engine.hpp"
#include "engine/engine_errors.hpp"
#include "engine/ppocr/model_loading.hpp"
#include "engine/ppocr/text_detector.hpp"
#include "engine/ppocr/text_recognizer.hpp"
#include "engine/rules/document_rules.hpp"
