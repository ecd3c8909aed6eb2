#!/usr/bin/python3
"""Turns the PaddleOCR detector and recogniser into graphs OpenCV 4.6's dnn
importer accepts and runs.

    convert_ocr_models.py DET.onnx REC.onnx KEYS.txt OUT_DIR

writes OUT_DIR/text-detection.onnx and OUT_DIR/text-recognition.onnx.

What 4.6 cannot take as published, and what is done about it:
- dynamic inputs: every input gets a fixed shape (detector 1x3x800x608,
  recogniser 1x3x48x960), so every later shape is known;
- Clip with min/max as inputs (opset 11): the two constants become the
  attributes of the older form;
- Shape and the arithmetic on shapes: folded into constants, using shape
  inference with data propagation, until nothing more folds;
- Add/Mul of an [N,T,C] tensor with a 1-D constant: 4.6 broadcasts such a
  constant over axis 1, not the last one, so the operation is wrapped in
  transposes to [N,C,T] with the constant shaped (1,C,1);
- the recogniser's character list goes into its metadata_props ("keys", one
  character a line), so the model file carries everything it needs.
The output is deterministic: the same inputs give the same bytes.
"""

import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference

DET_SHAPE = [1, 3, 800, 608]
REC_SHAPE = [1, 3, 48, 960]


def fix_input(model, shape):
    inp = model.graph.input[0]
    dims = inp.type.tensor_type.shape.dim
    for d, v in zip(dims, shape):
        d.Clear()
        d.dim_value = v
    for out in model.graph.output:
        for d in out.type.tensor_type.shape.dim:
            d.Clear()
    del model.graph.value_info[:]


def constants(graph):
    """name -> numpy array of every Constant node output and initializer."""
    vals = {i.name: numpy_helper.to_array(i) for i in graph.initializer}
    for n in graph.node:
        if n.op_type == "Constant":
            for a in n.attribute:
                if a.name == "value":
                    vals[n.output[0]] = numpy_helper.to_array(a.t)
    return vals


def attr(node, name, default=None):
    for a in node.attribute:
        if a.name == name:
            return helper.get_attribute_value(a)
    return default


def eval_node(n, ins):
    """Evaluates one node on constant inputs; None when it is not an op the
    shape arithmetic uses."""
    op = n.op_type
    if op == "Cast":
        to = attr(n, "to")
        return ins[0].astype(onnx.mapping.TENSOR_TYPE_TO_NP_TYPE[to])
    if op == "Slice":
        data = ins[0]
        if len(ins) > 1:
            starts, ends = ins[1], ins[2]
            axes = ins[3] if len(ins) > 3 else np.arange(len(starts))
            steps = ins[4] if len(ins) > 4 else np.ones(len(starts), np.int64)
        else:
            starts, ends = attr(n, "starts"), attr(n, "ends")
            axes = attr(n, "axes", list(range(len(starts))))
            steps = [1] * len(starts)
        sl = [slice(None)] * data.ndim
        for s, e, a, st in zip(starts, ends, axes, steps):
            sl[int(a)] = slice(int(s), int(e), int(st))
        return data[tuple(sl)]
    if op == "Concat":
        return np.concatenate([np.atleast_1d(x) for x in ins], axis=attr(n, "axis"))
    if op == "Gather":
        return np.take(ins[0], ins[1], axis=attr(n, "axis", 0))
    if op == "Unsqueeze":
        axes = attr(n, "axes") if len(ins) == 1 else ins[1].tolist()
        out = ins[0]
        for a in sorted(axes):
            out = np.expand_dims(out, a)
        return out
    if op == "Squeeze":
        axes = attr(n, "axes") if len(ins) == 1 else ins[1].tolist()
        return np.squeeze(ins[0], axis=tuple(axes) if axes else None)
    if op == "Reshape":
        return ins[0].reshape(ins[1])
    if op in ("Add", "Sub", "Mul", "Div"):
        a, b = ins
        if op == "Add":
            return (a + b).astype(a.dtype)
        if op == "Sub":
            return (a - b).astype(a.dtype)
        if op == "Mul":
            return (a * b).astype(a.dtype)
        if np.issubdtype(a.dtype, np.integer):
            return (a // b).astype(a.dtype)
        return (a / b).astype(a.dtype)
    return None


def const_node(name, value):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(value), name))


def fold(model):
    """One round: Shape nodes of known shapes and arithmetic on constants
    become Constants. Returns how many nodes were replaced."""
    inferred = shape_inference.infer_shapes(model, data_prop=True)
    shapes = {}
    for vi in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
        dims = vi.type.tensor_type.shape.dim
        if all(d.HasField("dim_value") for d in dims) and vi.type.tensor_type.HasField("shape"):
            shapes[vi.name] = [d.dim_value for d in dims]
    vals = constants(model.graph)
    folded = 0
    nodes = []
    for n in model.graph.node:
        new = None
        if n.op_type == "Shape" and n.input[0] in shapes:
            new = np.array(shapes[n.input[0]], np.int64)
        elif n.op_type != "Constant" and n.input and all(i in vals for i in n.input if i):
            new = eval_node(n, [vals[i] for i in n.input if i])
        if new is not None:
            nodes.append(const_node(n.output[0], new))
            vals[n.output[0]] = np.asarray(new)
            folded += 1
        else:
            nodes.append(n)
    del model.graph.node[:]
    model.graph.node.extend(nodes)
    return folded


def prune(model):
    """Drops nodes whose outputs nothing reads."""
    needed = {o.name for o in model.graph.output}
    keep = []
    for n in reversed(model.graph.node):
        if any(o in needed for o in n.output):
            keep.append(n)
            needed.update(i for i in n.input if i)
    keep.reverse()
    del model.graph.node[:]
    model.graph.node.extend(keep)


def clip_to_attributes(model):
    vals = constants(model.graph)
    nodes = []
    for n in model.graph.node:
        if n.op_type == "Clip" and len(n.input) > 1:
            kw = {}
            if len(n.input) > 1 and n.input[1]:
                kw["min"] = float(vals[n.input[1]])
            if len(n.input) > 2 and n.input[2]:
                kw["max"] = float(vals[n.input[2]])
            n = helper.make_node("Clip", [n.input[0]], list(n.output), name=n.name, **kw)
        nodes.append(n)
    del model.graph.node[:]
    model.graph.node.extend(nodes)


def wrap_channel_broadcasts(model):
    """Add/Mul of [N,T,C] with a 1-D constant of C values, rewritten as
    transpose -> op with a (1,C,1) constant -> transpose back."""
    inferred = shape_inference.infer_shapes(model)
    ranks = {}
    for vi in list(inferred.graph.value_info) + list(inferred.graph.input):
        ranks[vi.name] = [d.dim_value for d in vi.type.tensor_type.shape.dim]
    vals = constants(model.graph)
    nodes = []
    wrapped = 0
    for n in model.graph.node:
        if n.op_type in ("Add", "Mul") and len(n.input) == 2:
            a, b = n.input
            if b not in vals and a in vals:
                a, b = b, a
            if b in vals and a in ranks and len(ranks[a]) == 3 and vals[b].ndim == 1 and vals[b].size > 1:
                c = vals[b].size
                tag = f"qy_wrap_{wrapped}"
                wrapped += 1
                nodes.append(helper.make_node("Transpose", [a], [tag + "_in"], perm=[0, 2, 1]))
                nodes.append(const_node(tag + "_c", vals[b].reshape(1, c, 1)))
                nodes.append(helper.make_node(n.op_type, [tag + "_in", tag + "_c"], [tag + "_out"]))
                nodes.append(helper.make_node("Transpose", [tag + "_out"], list(n.output), perm=[0, 2, 1]))
                continue
        nodes.append(n)
    del model.graph.node[:]
    model.graph.node.extend(nodes)
    return wrapped


def convert(src, shape, dst, keys=None):
    model = onnx.load(src)
    fix_input(model, shape)
    while fold(model):
        prune(model)
    prune(model)
    wrap_channel_broadcasts(model)
    del model.graph.value_info[:]
    # The checker knows Clip's attribute form only below opset 11, which is
    # the form 4.6 reads, so it checks the graph before that last step.
    onnx.checker.check_model(model)
    clip_to_attributes(model)
    if keys is not None:
        entry = model.metadata_props.add()
        entry.key = "keys"
        entry.value = keys
    onnx.save(model, dst)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    det, rec, keys_path, out = sys.argv[1:]
    with open(keys_path, encoding="utf-8") as f:
        keys = f.read().rstrip("\n")
    convert(det, DET_SHAPE, f"{out}/text-detection.onnx")
    convert(rec, REC_SHAPE, f"{out}/text-recognition.onnx", keys)


if __name__ == "__main__":
    main()
