#!/usr/bin/python3
"""Writes tiny speech models that the real speech engine loads and runs, for tests.

streaming: an LSTM-type transducer whose joiner emits WORD once per 320 ms chunk of loud input
           (a tone) and blank while the input is quiet.
whisper:   a Whisper-style encoder/decoder whose greedy decoding always spells TEXT.

Each model is written into MODELS_DIR/<id>/ with the ".complete" marker written last.
"""

import argparse
import base64
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
MARGIN = 40.0


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name=name)


DROPPED_METADATA = set()


def save(graph, path, metadata):
    metadata = {k: v for k, v in metadata.items() if k not in DROPPED_METADATA}
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def write_stream_model(folder, word, loud_threshold):
    vocab = ["<blk>", "<sos/eos>", "<unk>", "\u2581" + word]
    v = len(vocab)
    word_id = 3
    f = TensorProto.FLOAT

    # Encoder: one loudness flag per chunk, carried on the first of its 8 output frames.
    enc_nodes = [
        helper.make_node("ReduceMax", ["x"], ["frame_max"], axes=[2], keepdims=0),
        helper.make_node("ReduceMean", ["frame_max"], ["chunk_level"], axes=[1], keepdims=1),
        helper.make_node("Greater", ["chunk_level", "threshold"], ["is_loud"]),
        helper.make_node("Cast", ["is_loud"], ["loud"], to=f),
        helper.make_node("Unsqueeze", ["loud", "axis2"], ["loud3"]),
        helper.make_node("Mul", ["loud3", "ones_first"], ["first"]),
        helper.make_node("Mul", ["loud3", "zeros_rest"], ["rest"]),
        helper.make_node("Concat", ["first", "rest"], ["encoder_out"], axis=1),
        helper.make_node("Identity", ["h"], ["next_h"]),
        helper.make_node("Identity", ["c"], ["next_c"]),
    ]
    enc = helper.make_graph(
        enc_nodes,
        "encoder",
        [
            helper.make_tensor_value_info("x", f, ["N", 32, 80]),
            helper.make_tensor_value_info("h", f, [1, "N", 1]),
            helper.make_tensor_value_info("c", f, [1, "N", 1]),
        ],
        [
            helper.make_tensor_value_info("encoder_out", f, ["N", 8, v]),
            helper.make_tensor_value_info("next_h", f, [1, "N", 1]),
            helper.make_tensor_value_info("next_c", f, [1, "N", 1]),
        ],
        [
            const("threshold", np.array([loud_threshold], dtype=np.float32)),
            const("axis2", np.array([2], dtype=np.int64)),
            const("ones_first", np.ones((1, 1, v), dtype=np.float32)),
            const("zeros_rest", np.zeros((1, 7, v), dtype=np.float32)),
        ],
    )
    save(enc, os.path.join(folder, "encoder.onnx"), {
        "model_type": "lstm", "num_encoder_layers": 1, "T": 32, "decode_chunk_len": 32,
        "rnn_hidden_size": 1, "d_model": 1,
    })

    # Decoder: whatever the context, the next word is WORD.
    word_row = np.zeros((1, v), dtype=np.float32)
    word_row[0, word_id] = 1.0
    dec_nodes = [
        helper.make_node("Cast", ["y"], ["yf"], to=f),
        helper.make_node("ReduceSum", ["yf", "axis1"], ["ysum"], keepdims=1),
        helper.make_node("Mul", ["ysum", "zero"], ["yzero"]),
        helper.make_node("Add", ["yzero", "word_row"], ["decoder_out"]),
    ]
    dec = helper.make_graph(
        dec_nodes,
        "decoder",
        [helper.make_tensor_value_info("y", TensorProto.INT64, ["N", 2])],
        [helper.make_tensor_value_info("decoder_out", f, ["N", v])],
        [
            const("axis1", np.array([1], dtype=np.int64)),
            const("zero", np.array([0.0], dtype=np.float32)),
            const("word_row", word_row),
        ],
    )
    save(dec, os.path.join(folder, "decoder.onnx"), {"vocab_size": v, "context_size": 2})

    # Joiner: the decoder's word while the encoder frame is loud, blank otherwise.
    blank_row = np.zeros((1, v), dtype=np.float32)
    blank_row[0, 0] = 1.0
    join_nodes = [
        helper.make_node("Mul", ["enc", "dec"], ["speak"]),
        helper.make_node("Sub", ["one", "enc"], ["quiet"]),
        helper.make_node("Mul", ["quiet", "blank_row"], ["hush"]),
        helper.make_node("Add", ["speak", "hush"], ["both"]),
        helper.make_node("Mul", ["both", "margin"], ["logit"]),
    ]
    join = helper.make_graph(
        join_nodes,
        "joiner",
        [
            helper.make_tensor_value_info("enc", f, ["N", v]),
            helper.make_tensor_value_info("dec", f, ["N", v]),
        ],
        [helper.make_tensor_value_info("logit", f, ["N", v])],
        [
            const("one", np.array([1.0], dtype=np.float32)),
            const("blank_row", blank_row),
            const("margin", np.array([MARGIN], dtype=np.float32)),
        ],
    )
    save(join, os.path.join(folder, "joiner.onnx"), {})

    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as out:
        for i, symbol in enumerate(vocab):
            out.write(f"{symbol} {i}\n")


def write_whisper_model(folder, text, prefix):
    words = text.split()
    if not 1 <= len(words) <= 6:
        raise SystemExit("the Whisper text must have 1 to 6 words")
    eot, sot, translate, transcribe, no_speech, no_timestamps = 50, 51, 52, 53, 54, 55
    n_vocab = no_timestamps + 1502 + 1
    n_text_ctx, n_text_state, n_audio_ctx = 16, 4, 4
    f = TensorProto.FLOAT

    enc_nodes = [
        helper.make_node("ReduceMean", ["mel"], ["level"], axes=[1, 2], keepdims=1),
        helper.make_node("Unsqueeze", ["level", "axis0"], ["level4"]),
        helper.make_node("Mul", ["level4", "zeros_kv"], ["cross_k"]),
        helper.make_node("Mul", ["level4", "zeros_kv"], ["cross_v"]),
    ]
    enc = helper.make_graph(
        enc_nodes,
        "encoder",
        [helper.make_tensor_value_info("mel", f, ["N", 80, "T"])],
        [
            helper.make_tensor_value_info("cross_k", f, [1, "N", n_audio_ctx, n_text_state]),
            helper.make_tensor_value_info("cross_v", f, [1, "N", n_audio_ctx, n_text_state]),
        ],
        [
            const("axis0", np.array([0], dtype=np.int64)),
            const("zeros_kv", np.zeros((1, 1, n_audio_ctx, n_text_state), dtype=np.float32)),
        ],
    )
    save(enc, os.path.join(folder, f"{prefix}encoder.onnx"), {
        "model_type": "whisper", "n_mels": 80, "n_text_layer": 1, "n_text_ctx": n_text_ctx,
        "n_text_state": n_text_state, "n_vocab": n_vocab, "sot": sot, "eot": eot, "blank_id": 49,
        "translate": translate, "transcribe": transcribe, "is_multilingual": 0,
        "no_timestamps": no_timestamps, "no_speech": no_speech, "sot_sequence": str(sot),
    })

    # The decoder's answer depends only on the offset: the first call (offset 0) gives the first
    # word, the calls at offsets 2, 3, ... give the following words and then the end token.
    rows = n_text_ctx + 4
    table = np.zeros((rows, n_vocab), dtype=np.float32)
    choice = [eot] * rows
    choice[0] = 0
    for j in range(1, len(words)):
        choice[1 + j] = j
    for r, token in enumerate(choice):
        table[r, token] = MARGIN
    dec_nodes = [
        helper.make_node("Gather", ["table", "offset"], ["row"], axis=0),
        helper.make_node("Cast", ["tokens"], ["tf"], to=f),
        helper.make_node("Unsqueeze", ["tf", "axis2"], ["tf3"]),
        helper.make_node("Mul", ["tf3", "zero"], ["tzero"]),
        helper.make_node("Add", ["tzero", "row"], ["logits"]),
        helper.make_node("Identity", ["self_k"], ["out_self_k"]),
        helper.make_node("Identity", ["self_v"], ["out_self_v"]),
    ]
    kv_shape = [1, "N", n_text_ctx, n_text_state]
    cross_shape = [1, "N", n_audio_ctx, n_text_state]
    dec = helper.make_graph(
        dec_nodes,
        "decoder",
        [
            helper.make_tensor_value_info("tokens", TensorProto.INT64, ["N", "n"]),
            helper.make_tensor_value_info("self_k", f, kv_shape),
            helper.make_tensor_value_info("self_v", f, kv_shape),
            helper.make_tensor_value_info("cross_k", f, cross_shape),
            helper.make_tensor_value_info("cross_v", f, cross_shape),
            helper.make_tensor_value_info("offset", TensorProto.INT64, [1]),
        ],
        [
            helper.make_tensor_value_info("logits", f, ["N", "n", n_vocab]),
            helper.make_tensor_value_info("out_self_k", f, kv_shape),
            helper.make_tensor_value_info("out_self_v", f, kv_shape),
        ],
        [
            const("table", table),
            const("axis2", np.array([2], dtype=np.int64)),
            const("zero", np.array([0.0], dtype=np.float32)),
        ],
    )
    save(dec, os.path.join(folder, f"{prefix}decoder.onnx"), {})

    with open(os.path.join(folder, f"{prefix}tokens.txt"), "w", encoding="ascii") as out:
        for i, word in enumerate(words):
            out.write(base64.b64encode((" " + word).encode("utf-8")).decode("ascii") + f" {i}\n")


def mark_complete(folder):
    with open(os.path.join(folder, ".complete"), "w", encoding="ascii") as out:
        out.write("test model\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("models_dir")
    parser.add_argument("--stream-id", default="stt-stream-zipformer-en-20m")
    parser.add_argument("--whisper-id", default="stt-final-whisper-tiny-en")
    parser.add_argument("--word", default="HELLO")
    parser.add_argument("--loud-threshold", type=float, default=-3.0)
    parser.add_argument("--text", default="final pass text")
    parser.add_argument("--only", choices=["stream", "whisper"])
    parser.add_argument("--drop-metadata", action="append", default=[],
                        help="leave this metadata key out (for models the engine must refuse)")
    args = parser.parse_args()
    DROPPED_METADATA.update(args.drop_metadata)

    if args.only in (None, "stream"):
        folder = os.path.join(args.models_dir, args.stream_id)
        os.makedirs(folder, exist_ok=True)
        write_stream_model(folder, args.word, args.loud_threshold)
        mark_complete(folder)
    if args.only in (None, "whisper"):
        folder = os.path.join(args.models_dir, args.whisper_id)
        os.makedirs(folder, exist_ok=True)
        write_whisper_model(folder, args.text, "tiny.en-")
        mark_complete(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
