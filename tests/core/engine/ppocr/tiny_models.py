#!/usr/bin/python3
"""Writes tiny ONNX models with known behaviour for the text-model tests.

Usage: tiny_models.py OUT_DIR

det_blue.onnx      the probability map is the blue channel / 255 of the model input, so a test
                   paints text regions in blue
rec_green.onnx     one time step per crop; its class is the one whose centre lies nearest to the
                   brightest green of the crop: green 153 -> class 1, 179 -> 2, 204 -> 3,
                   230 -> 4, 255 -> 5 (the space), no green -> 0 (blank); six classes
tiny_dict.json     four entries "A" to "D" for rec_green's classes 1 to 4
rec_columns_chunked.onnx
                   one time step per column, its class from the column's brightest green: -1
                   (black) the blank, 0 (exact zero, the padding of narrower crops) class 1, 0.4
                   class 2, 0.6 class 3, 0.8 class 4, 1 the space; wrapped by tools/prepare-models
                   to read batches wider than 8 columns in chunks, each with 2 columns of its
                   neighbours (or padding) on either side
affine_convs.onnx, affine_convs_folded.onnx
                   a chain of convs with the exported affine steps around them (one padded
                   conv behind a bias too large to fold), before and after tools/prepare-models
                   folds the steps into the convs; affine_convs_folded.txt gives the element-wise
                   node count of each
and models that break the contract: det_no_fetch (output named otherwise), det_input_image
(input named otherwise), det_short (one row only), det_int (an integer output), rec_rank2 (an
[n, C] output), rec_short (the first crop's output only).
"""
import importlib.machinery
import importlib.util
import json
import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
FLOAT = TensorProto.FLOAT


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="qjv-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, str(path))


def det_graph(input_name="x", output_name="fetch_name_0", rows=None, cast_int=False):
    """x [1, 3, h, w] -> plane 0 undone from its normalisation: B / 255."""
    nodes = [
        helper.make_node("Slice", ["x_in", "c0", "c1", "ax1"], ["blue"]),
        helper.make_node("Mul", ["blue", "std"], ["scaled"]),
        helper.make_node("Add", ["scaled", "mean"], ["prob"]),
    ]
    inits = [const("c0", [0], np.int64), const("c1", [1], np.int64), const("ax1", [1], np.int64),
             const("std", [0.229]), const("mean", [0.485])]
    last = "prob"
    if rows is not None:
        nodes.append(helper.make_node("Slice", [last, "r0", "r1", "ax2"], ["cut"]))
        inits += [const("r0", [0], np.int64), const("r1", [rows], np.int64),
                  const("ax2", [2], np.int64)]
        last = "cut"
    out_type = FLOAT
    if cast_int:
        nodes.append(helper.make_node("Cast", [last], ["as_int"], to=TensorProto.INT64))
        last, out_type = "as_int", TensorProto.INT64
    nodes.append(helper.make_node("Identity", [last], [output_name]))
    nodes[0].input[0] = input_name
    return helper.make_graph(
        nodes, "det", [helper.make_tensor_value_info(input_name, FLOAT, [1, 3, "h", "w"])],
        [helper.make_tensor_value_info(output_name, out_type, ["d0", "d1", "d2", "d3"])], inits)


# The blank sits at 0, the value of the zero padding of narrower crops in a batch.
CENTRES = [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]


def rec_graph(rank2=False, first_only=False):
    """x [n, 3, 48, w] -> [n, 1, 6]: minus the squared distance of the crop's brightest green
    (normalised) from each class centre."""
    nodes = [
        helper.make_node("Slice", ["x", "c1", "c2", "ax1"], ["green"]),
        helper.make_node("ReduceMax", ["green"], ["peak"], axes=[2, 3], keepdims=1),  # n,1,1,1
        helper.make_node("Reshape", ["peak", "shape3"], ["peak3"]),  # n,1,1
        helper.make_node("Sub", ["peak3", "centres"], ["diff"]),  # n,1,6
        helper.make_node("Mul", ["diff", "diff"], ["sq"]),
        helper.make_node("Neg", ["sq"], ["scores"]),
    ]
    inits = [const("c1", [1], np.int64), const("c2", [2], np.int64), const("ax1", [1], np.int64),
             const("shape3", [-1, 1, 1], np.int64),
             const("centres", np.array(CENTRES).reshape(1, 1, len(CENTRES)))]
    last = "scores"
    if rank2:
        nodes.append(helper.make_node("Reshape", [last, "shape2"], ["flat"]))
        inits.append(const("shape2", [-1, len(CENTRES)], np.int64))
        last = "flat"
    if first_only:
        nodes.append(helper.make_node("Slice", [last, "n0", "n1", "ax0"], ["first"]))
        inits += [const("n0", [0], np.int64), const("n1", [1], np.int64),
                  const("ax0", [0], np.int64)]
        last = "first"
    nodes.append(helper.make_node("Identity", [last], ["fetch_name_0"]))
    return helper.make_graph(
        nodes, "rec", [helper.make_tensor_value_info("x", FLOAT, ["n", 3, 48, "w"])],
        [helper.make_tensor_value_info("fetch_name_0", FLOAT,
                                       ["n", "c"] if rank2 else ["n", "t", "c"])], inits)


COLUMN_CENTRES = [-1.0, 0.0, 0.4, 0.6, 0.8, 1.0]
COLUMN_CHUNK = 8
COLUMN_OVERLAP = 2


def prepare_models_module():
    path = Path(__file__).resolve().parents[4] / "tools" / "prepare-models"
    loader = importlib.machinery.SourceFileLoader("prepare_models", str(path))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def rec_columns_chunked():
    """x [n, 3, 48, w] -> [n, w, 6], in the opset of the real recogniser, then chunked."""
    nodes = [
        helper.make_node("Slice", ["x"], ["green"], starts=[1], ends=[2], axes=[1]),
        helper.make_node("ReduceMax", ["green"], ["peak"], axes=[1, 2], keepdims=0),  # n,w
        helper.make_node("Unsqueeze", ["peak"], ["peak3"], axes=[2]),  # n,w,1
        helper.make_node("Sub", ["peak3", "centres"], ["diff"]),  # n,w,6
        helper.make_node("Mul", ["diff", "diff"], ["sq"]),
        helper.make_node("Neg", ["sq"], ["fetch_name_0"]),
    ]
    inits = [const("centres", np.array(COLUMN_CENTRES).reshape(1, 1, len(COLUMN_CENTRES)))]
    graph = helper.make_graph(
        nodes, "rec_columns", [helper.make_tensor_value_info("x", FLOAT, ["n", 3, 48, "w"])],
        [helper.make_tensor_value_info("fetch_name_0", FLOAT, ["n", "t", "c"])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 9)],
                              producer_name="qjv-tests")
    model.ir_version = 8
    return prepare_models_module().chunk_wide_lines(model, COLUMN_CHUNK, COLUMN_OVERLAP, 1)


def affine_convs():
    """x [n, 3, 48, w] -> [n, 6, 48, w] through four convs, in the real recogniser's opset."""
    rng = np.random.default_rng(5)

    def w(name, shape):
        return const(name, rng.normal(0, 0.5, shape))

    N = helper.make_node
    nodes = [
        # The exported pattern: conv, y * s + a, hard-swish, z * s + a (tiny bias), next conv.
        N("Conv", ["x", "w1", "b1"], ["c1"], pads=[1, 1, 1, 1], kernel_shape=[3, 3]),
        N("Mul", ["s1", "c1"], ["m1"]),
        N("Add", ["m1", "a1"], ["y1"]),
        N("HardSigmoid", ["y1"], ["g1"], alpha=1.0 / 6.0, beta=0.5),
        N("Mul", ["y1", "g1"], ["h1"]),
        N("Mul", ["h1", "s2"], ["m2"]),
        N("Add", ["m2", "a2"], ["y2"]),
        # Depthwise, then per-channel steps after it.
        N("Conv", ["y2", "w2"], ["c2"], pads=[1, 1, 1, 1], kernel_shape=[3, 3], group=4),
        N("Mul", ["c2", "s3"], ["m3"]),
        N("Add", ["m3", "a3"], ["y3"]),
        # A padded conv behind a large bias: folding it would change the border.
        N("Mul", ["y3", "s4"], ["m4"]),
        N("Add", ["m4", "a4"], ["y4"]),
        N("Conv", ["y4", "w3", "b3"], ["c3"], pads=[1, 1, 1, 1], kernel_shape=[3, 3]),
        # An unpadded conv folds any bias exactly.
        N("Mul", ["c3", "s5"], ["m5"]),
        N("Add", ["m5", "a5"], ["y5"]),
        N("Conv", ["y5", "w4", "b4"], ["fetch_name_0"], kernel_shape=[1, 1]),
    ]
    inits = [w("w1", (4, 3, 3, 3)), w("b1", (4,)), const("s1", [1.3]), const("a1", [0.2]),
             const("s2", [0.7]), const("a2", [2e-5]), w("w2", (4, 1, 3, 3)),
             const("s3", rng.normal(1, 0.3, (4, 1, 1))), const("a3", rng.normal(0, 0.3, (4, 1, 1))),
             const("s4", [0.5]), const("a4", [0.3]), w("w3", (5, 4, 3, 3)), w("b3", (5,)),
             const("s5", [0.9]), const("a5", [-0.4]), w("w4", (6, 5, 1, 1)), w("b4", (6,))]
    graph = helper.make_graph(
        nodes, "affine_convs", [helper.make_tensor_value_info("x", FLOAT, ["n", 3, 48, "w"])],
        [helper.make_tensor_value_info("fetch_name_0", FLOAT, ["n", 6, 48, "w"])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 9)],
                              producer_name="qjv-tests")
    model.ir_version = 8
    return model


def elementwise_count(model):
    return sum(n.op_type in ("Mul", "Add") for n in model.graph.node)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    save(det_graph(), out / "det_blue.onnx")
    save(det_graph(output_name="probs"), out / "det_no_fetch.onnx")
    save(det_graph(input_name="image"), out / "det_input_image.onnx")
    save(det_graph(rows=1), out / "det_short.onnx")
    save(det_graph(cast_int=True), out / "det_int.onnx")
    save(rec_graph(), out / "rec_green.onnx")
    save(rec_graph(rank2=True), out / "rec_rank2.onnx")
    save(rec_graph(first_only=True), out / "rec_short.onnx")
    chunked = rec_columns_chunked()
    onnx.checker.check_model(chunked)
    onnx.save(chunked, str(out / "rec_columns_chunked.onnx"))
    plain = affine_convs()
    onnx.checker.check_model(plain)
    onnx.save(plain, str(out / "affine_convs.onnx"))
    folded = prepare_models_module().fold_affine_into_conv(affine_convs())
    onnx.checker.check_model(folded)
    onnx.save(folded, str(out / "affine_convs_folded.onnx"))
    (out / "affine_convs_folded.txt").write_text(
        f"{elementwise_count(plain)} {elementwise_count(folded)}\n", encoding="utf-8")
    (out / "tiny_dict.json").write_text(json.dumps(["A", "B", "C", "D"]), encoding="utf-8")
    (out / "stamp").write_text("ok\n", encoding="utf-8")


if __name__ == "__main__":
    main()
