#!/usr/bin/python3
"""fake_provider: a stand-in for the OpenAI and DeepSeek HTTP APIs on
127.0.0.1 only, for tests of the studio's assistant and of the official
openai client against the same wire.

  fake_provider.py [--port N] [--record DIR] [--models JSON] [--status N]
                   [--error-body TEXT] [--stream FILE] [--chunk-bytes N]
                   [--silent-ms N] [--hold] [--mute] [--deltas N] [--text TEXT]
                   [--tool NAME:ARGS]... [--answer TEXT] [--answers JSON]
                   [--timestamps FILE] [--rounds JSON]

The bound port is printed on standard output as one line once the socket
listens. Every request is recorded byte for byte (head and body) as
DIR/<n>.request, n counting from 1; when the client closes a connection
the fake is still answering, DIR/<n>.closed appears.

Routes: GET <any>/models lists --models (a JSON body, default three chat
models and an embedding model); POST <any>/responses speaks the streaming
responses style, POST <any>/chat/completions the chat-completions style,
each streamed when the request's "stream" is true and answered whole
otherwise. A streamed reply is, unless --stream gives its bytes: the
--deltas pieces of text (--text, or "d<i> " for piece i), then one call
per --tool, then the style's end. --chunk-bytes sends the body in pieces
of that size (1 splits every character); --silent-ms waits before the
body; --hold sends the head and nothing else until the client goes;
--mute takes every request (models listings too) and answers nothing at
all, not even a status line, until the client goes.
A whole (not streamed) chat-completions reply carries --answer as its
content, or with --answers (a JSON list of texts) the n-th such reply the
n-th text, the last one repeated.
--status answers every POST with that status and --error-body (default
{"error":{"message":"bad key"}}). --timestamps appends, per text piece
written, "<index> <CLOCK_MONOTONIC ns>" as it leaves the fake; --pace-ms
waits that long after each piece, as a model that writes at a pace.
--rounds scripts a conversation: a JSON list of rounds, the n-th
streamed reply playing round n (the last one repeated). A round is an
object: "text" (its pieces, "deltas" of them, default 1), "tools" (a list
of "NAME:ARGS" as --tool gives) and "pace_ms" (as --pace-ms); members left
out take those options' values.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time

REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found",
           429: "Too Many Requests", 500: "Internal Server Error", 503: "Service Unavailable"}

DEFAULT_MODELS = {"object": "list", "data": [
    {"id": "gpt-4.1", "object": "model", "created": 1, "owned_by": "fake"},
    {"id": "gpt-4o", "object": "model", "created": 1, "owned_by": "fake"},
    {"id": "deepseek-chat", "object": "model", "created": 1, "owned_by": "fake"},
    {"id": "text-embedding-3-small", "object": "model", "created": 1, "owned_by": "fake"}]}


def options():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--record")
    p.add_argument("--models")
    p.add_argument("--status", type=int, default=200)
    p.add_argument("--error-body", default='{"error":{"message":"bad key"}}')
    p.add_argument("--stream")
    p.add_argument("--chunk-bytes", type=int, default=0)
    p.add_argument("--silent-ms", type=int, default=0)
    p.add_argument("--hold", action="store_true")
    p.add_argument("--mute", action="store_true")
    p.add_argument("--deltas", type=int, default=2)
    p.add_argument("--text")
    p.add_argument("--tool", action="append", default=[])
    p.add_argument("--answer", default='{"distinctions": ["sub_heavy", "wide_stereo"]}')
    p.add_argument("--answers")
    p.add_argument("--timestamps")
    p.add_argument("--pace-ms", type=float, default=0.0)
    p.add_argument("--rounds")
    return p.parse_args()


OPT = options()
COUNT_LOCK = threading.Lock()
COUNT = [0]
STAMPS_LOCK = threading.Lock()
WHOLE_ANSWERS = [0]
STREAMED = [0]


class Round:
    """What one streamed reply sends: its text pieces, its calls, its pace."""

    def __init__(self, given=None):
        given = given or {}
        self.text = given.get("text", OPT.text)
        self.deltas = given.get("deltas", 1 if "text" in given else OPT.deltas)
        self.tool_specs = given.get("tools", OPT.tool)
        self.pace_ms = given.get("pace_ms", OPT.pace_ms)


def next_round():
    if not OPT.rounds:
        return Round()
    rounds = json.loads(OPT.rounds)
    with COUNT_LOCK:
        k = STREAMED[0]
        STREAMED[0] += 1
    return Round(rounds[min(k, len(rounds) - 1)])


def next_number():
    with COUNT_LOCK:
        COUNT[0] += 1
        return COUNT[0]


def record(number, suffix, data):
    if OPT.record:
        with open(os.path.join(OPT.record, "%d.%s" % (number, suffix)), "wb") as f:
            f.write(data)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        piece = conn.recv(65536)
        if not piece:
            return None
        rest += piece
    return head, rest[:length]


def send_all(conn, data):
    conn.sendall(data)


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


def reply_whole(conn, status, body, content_type="application/json"):
    head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        status, REASONS.get(status, "Unknown"), content_type, len(body))
    send_all(conn, head.encode() + body)


def stream_head(conn):
    send_all(conn, b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                   b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")


def piece_text(i, plan=None):
    text = plan.text if plan else OPT.text
    return text if text is not None else "d%d " % i


def tools(plan=None):
    out = []
    for i, spec in enumerate(plan.tool_specs if plan else OPT.tool):
        name, _, args = spec.partition(":")
        out.append(("call_%d" % i, name, args or "{}"))
    return out


def chat_events(model, plan):
    base = {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "created": 1, "model": model}
    for i in range(plan.deltas):
        yield i, dict(base, choices=[{"index": 0, "delta": {"content": piece_text(i, plan)}, "finish_reason": None}])
    for n, (call_id, name, args) in enumerate(tools(plan)):
        yield None, dict(base, choices=[{"index": 0, "delta": {"tool_calls": [
            {"index": n, "id": call_id, "type": "function", "function": {"name": name, "arguments": args}}]},
            "finish_reason": None}])
    yield None, dict(base, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}])
    yield None, "[DONE]"


def response_object(model, text, status="completed", plan=None):
    output = [{"type": "message", "id": "msg_fake", "status": "completed", "role": "assistant",
               "content": [{"type": "output_text", "text": text, "annotations": []}]}]
    for call_id, name, args in tools(plan):
        output.append({"type": "function_call", "id": "fc_" + call_id, "call_id": call_id,
                       "name": name, "arguments": args, "status": "completed"})
    return {"id": "resp_fake", "object": "response", "created_at": 1, "status": status, "model": model,
            "output": output, "usage": {"input_tokens": 1, "output_tokens": 1, "total_tokens": 2}}


def responses_events(model, plan):
    seq = [0]

    def event(kind, **members):
        seq[0] += 1
        return dict(type=kind, sequence_number=seq[0], **members)
    yield None, event("response.created", response=response_object(model, "", "in_progress", plan))
    text = ""
    for i in range(plan.deltas):
        text += piece_text(i, plan)
        yield i, event("response.output_text.delta", item_id="msg_fake", output_index=0,
                       content_index=0, delta=piece_text(i, plan))
    for n, (call_id, name, args) in enumerate(tools(plan)):
        yield None, event("response.output_item.done", output_index=n + 1, item={
            "type": "function_call", "id": "fc_" + call_id, "call_id": call_id, "name": name,
            "arguments": args, "status": "completed"})
    yield None, event("response.completed", response=response_object(model, text, plan=plan))


def write_body(conn, data, number):
    if OPT.chunk_bytes > 0:
        for at in range(0, len(data), OPT.chunk_bytes):
            send_all(conn, chunk(data[at:at + OPT.chunk_bytes]))
            time.sleep(0.002)
    else:
        send_all(conn, chunk(data))


def stream_reply(conn, path, model, number):
    stream_head(conn)
    if OPT.silent_ms:
        time.sleep(OPT.silent_ms / 1000.0)
    if OPT.stream:
        with open(OPT.stream, "rb") as f:
            write_body(conn, f.read(), number)
        send_all(conn, b"0\r\n\r\n")
        return
    plan = next_round()
    events = responses_events(model, plan) if path.endswith("/responses") else chat_events(model, plan)
    stamps = open(OPT.timestamps, "a") if OPT.timestamps else None
    for index, payload in events:
        text = payload if isinstance(payload, str) else json.dumps(payload, separators=(",", ":"))
        prefix = "" if path.endswith("/chat/completions") else "event: %s\n" % payload["type"]
        write_body(conn, (prefix + "data: " + text + "\n\n").encode(), number)
        if stamps is not None and index is not None:
            stamps.write("%d %d\n" % (index, time.clock_gettime_ns(time.CLOCK_MONOTONIC)))
        if plan.pace_ms and index is not None:
            time.sleep(plan.pace_ms / 1000.0)
    if stamps is not None:
        stamps.close()
    send_all(conn, b"0\r\n\r\n")


def next_answer():
    if not OPT.answers:
        return OPT.answer
    answers = json.loads(OPT.answers)
    with COUNT_LOCK:
        k = WHOLE_ANSWERS[0]
        WHOLE_ANSWERS[0] += 1
    return answers[min(k, len(answers) - 1)]


def whole_reply(conn, path, model):
    if path.endswith("/responses"):
        text = "".join(piece_text(i) for i in range(OPT.deltas))
        body = response_object(model, text)
    else:
        message = {"role": "assistant", "content": next_answer()}
        body = {"id": "chatcmpl-fake", "object": "chat.completion", "created": 1, "model": model,
                "choices": [{"index": 0, "message": message, "finish_reason": "stop"}],
                "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}}
    reply_whole(conn, 200, json.dumps(body).encode())


def watch_close(conn, number):
    """Waits until the client closes, then leaves the mark."""
    while True:
        try:
            if not conn.recv(4096):
                break
        except OSError:
            break
    record(number, "closed", b"")


def serve(conn):
    try:
        request = read_request(conn)
        if request is None:
            return
        head, body = request
        number = next_number()
        record(number, "request", head + b"\r\n\r\n" + body)
        if OPT.mute:
            watch_close(conn, number)
            return
        method, path = head.split(b" ")[0].decode(), head.split(b" ")[1].decode()
        path = path.split("?")[0]
        if method == "GET" and path.endswith("/models"):
            reply_whole(conn, 200, (OPT.models or json.dumps(DEFAULT_MODELS)).encode())
            return
        if method != "POST" or not (path.endswith("/responses") or path.endswith("/chat/completions")):
            reply_whole(conn, 404, b'{"error":{"message":"no such route"}}')
            return
        if OPT.status != 200:
            reply_whole(conn, OPT.status, OPT.error_body.encode())
            return
        try:
            parsed = json.loads(body)
        except ValueError:
            parsed = {}
        model = parsed.get("model", "") if isinstance(parsed, dict) else ""
        if OPT.hold:
            stream_head(conn)
            watch_close(conn, number)
            return
        if isinstance(parsed, dict) and parsed.get("stream"):
            stream_reply(conn, path, model, number)
        else:
            whole_reply(conn, path, model)
        conn.shutdown(socket.SHUT_WR)
        watch_close(conn, number)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", OPT.port))
    listener.listen(256)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
