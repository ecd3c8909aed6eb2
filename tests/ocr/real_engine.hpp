#pragma once
// The engine on the real models, made once per test binary from the folder
// in QUILLOTYPE_OCR_MODELS (scripts/ocr-models.sh builds the models and
// prints it; the test scripts set it).

#include "ocr/engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qy::ocr::testing {

inline const OcrEngine& real_engine() {
    static const OcrEngine* engine = [] {
        const char* dir = std::getenv("QUILLOTYPE_OCR_MODELS");
        if (!dir || !dir[0]) {
            ADD_FAILURE() << "QUILLOTYPE_OCR_MODELS is not set (scripts/ocr-models.sh prints the folder)";
            std::abort();
        }
        auto e = OcrEngine::from_dir(dir);
        if (!e) {
            ADD_FAILURE() << e.error().to_string();
            std::abort();
        }
        return new OcrEngine(std::move(*e));
    }();
    return *engine;
}

}  // namespace qy::ocr::testing
