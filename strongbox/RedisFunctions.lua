#!lua name=strongbox
-- The servers of a cluster meet in these functions. Each runs whole, so that a
-- room's sequence number, its log and its channel never disagree, and a member
-- number is never given twice.
--
-- Keys (R: a room number):
--   sbx:room:R:epoch    the room's epoch: made anew when Redis has lost the room
--   sbx:room:R:seq      the number of the room's last event
--   sbx:room:R:log      the room's events, a stream with ids 0-<seq> (about
--                       <loglen> kept), field e
--   sbx:room:R:state    the room's saved state: seq, data (a server's encoding)
--   sbx:room:R:seed     the room's state when its epoch began
--   sbx:room:R:members  the room's members: number -> server
--   sbx:numbers         the member numbers in use: number -> room
--   sbx:numbers:next    the next fresh member number (from 120 to 65535)
--   sbx:numbers:free    numbers given back, oldest first, given again once
--                       the fresh ones are spent
--   sbx:numbers:reseeded  when a server last wrote a room that Redis had lost
--   sbx:nodes           the servers' last heartbeats: server -> Redis time, ms
-- A room's events go out on its channel, one or more in a message:
-- "<epoch> <seq> <length>...\n" and the events back to back, numbered from <seq>
-- on, one <length> (in bytes) each.

local function now_ms()
  local t = redis.call('TIME')
  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
end

local function key(room, what) return 'sbx:room:' .. room .. ':' .. what end

local function same_epoch(room, epoch) return redis.call('GET', key(room, 'epoch')) == epoch end

-- The events (a table of one or more) at the end of the room's order, each an
-- entry of the log, all in one message on the channel. The last one's seq.
local function append_all(room, channel, epoch, loglen, events)
  local last = redis.call('INCRBY', key(room, 'seq'), #events)
  local first = last - #events + 1
  local lengths = {}
  for i, event in ipairs(events) do
    redis.call('XADD', key(room, 'log'), 'MAXLEN', '~', loglen, '0-' .. (first + i - 1), 'e', event)
    lengths[i] = #event
  end
  redis.call('PUBLISH', channel, epoch .. ' ' .. first .. ' ' .. table.concat(lengths, ' ') .. '\n' ..
                                 table.concat(events))
  return last
end

local function append(room, channel, epoch, loglen, event)
  return append_all(room, channel, epoch, loglen, {event})
end

-- A number nobody in the cluster has.
local function take_number(room)
  while true do
    local n
    local fresh = tonumber(redis.call('GET', 'sbx:numbers:next') or '120')
    if fresh <= 65535 then
      redis.call('SET', 'sbx:numbers:next', fresh + 1)
      n = fresh
    else
      n = redis.call('LPOP', 'sbx:numbers:free')
      if not n then return nil end
    end
    if redis.call('HSETNX', 'sbx:numbers', n, room) == 1 then return tonumber(n) end
  end
end

local function give_back(n, room)
  if redis.call('HGET', 'sbx:numbers', n) == room then
    redis.call('HDEL', 'sbx:numbers', n)
    redis.call('RPUSH', 'sbx:numbers:free', n)
  end
end

-- room, proposed epoch, seed state, then number and server of each member the
-- seed holds. A room Redis does not have is made from the seed (the answer
-- names the proposed epoch); otherwise: epoch, last seq, first seq in the log,
-- a state's seq, that state: the state the epoch began with while the log
-- still holds all of it (so that a server reads every event of the epoch),
-- the last one saved after that.
redis.register_function('sbx_open', function(_, args)
  local room, proposed, seed = args[1], args[2], args[3]
  local epoch = redis.call('GET', key(room, 'epoch'))
  if not epoch then
    redis.call('DEL', key(room, 'log'), key(room, 'members'))
    redis.call('SET', key(room, 'epoch'), proposed)
    redis.call('SET', key(room, 'seq'), 0)
    redis.call('HSET', key(room, 'state'), 'seq', 0, 'data', seed)
    redis.call('SET', key(room, 'seed'), seed)
    for i = 4, #args - 1, 2 do
      redis.call('HSET', key(room, 'members'), args[i], args[i + 1])
      redis.call('HSET', 'sbx:numbers', args[i], room)
    end
    if #args > 3 then redis.call('SET', 'sbx:numbers:reseeded', now_ms()) end
    return {proposed, 0, 0, 0, seed}
  end
  local head = tonumber(redis.call('GET', key(room, 'seq')) or '0')
  local first = 0
  local entry = redis.call('XRANGE', key(room, 'log'), '-', '+', 'COUNT', 1)
  if entry[1] then first = tonumber(string.match(entry[1][1], '^0%-(%d+)$')) end
  if first <= 1 then
    local seed = redis.call('GET', key(room, 'seed'))
    if seed then return {epoch, head, first, 0, seed} end
  end
  local state = redis.call('HMGET', key(room, 'state'), 'seq', 'data')
  return {epoch, head, first, tonumber(state[1] or '0'), state[2] or ''}
end)

-- room, channel, epoch, loglen, then one or more events, in the order they
-- take: the last one's seq.
redis.register_function('sbx_relay', function(_, args)
  if not same_epoch(args[1], args[3]) then return redis.error_reply('EPOCH') end
  if #args < 5 then return redis.error_reply('no event') end
  return append_all(args[1], args[2], args[3], args[4], {unpack(args, 5)})
end)

-- room, channel, epoch, loglen, server, ticket, flags, digest, capacity, grace:
-- the new member's number, 0 when the room is full, -1 while numbers must wait
-- (Redis lost them a moment ago and servers are still telling it theirs), -2
-- when every number is in use.
redis.register_function('sbx_join', function(_, args)
  local room = args[1]
  if not same_epoch(room, args[3]) then return redis.error_reply('EPOCH') end
  local members = key(room, 'members')
  if redis.call('HLEN', members) >= tonumber(args[9]) then return 0 end
  local reseeded = redis.call('GET', 'sbx:numbers:reseeded')
  if reseeded and now_ms() - tonumber(reseeded) < tonumber(args[10]) then return -1 end
  local n = take_number(room)
  if not n then return -2 end
  redis.call('HSET', members, n, args[5])
  append(room, args[2], args[3], args[4],
         'J ' .. args[5] .. ' ' .. args[6] .. ' ' .. n .. ' ' .. args[7] .. ' ' .. args[8] .. '\n')
  return n
end)

-- room, channel, epoch, loglen, server, number, flags, digest: a member the
-- room lost with Redis is its member again. 1, 0 when it is one already, -1
-- when another room has its number.
redis.register_function('sbx_rejoin', function(_, args)
  local room, n = args[1], args[6]
  if not same_epoch(room, args[3]) then return redis.error_reply('EPOCH') end
  local members = key(room, 'members')
  if redis.call('HEXISTS', members, n) == 1 then return 0 end
  local holder = redis.call('HGET', 'sbx:numbers', n)
  if holder and holder ~= room then return -1 end
  redis.call('HSET', 'sbx:numbers', n, room)
  redis.call('HSET', members, n, args[5])
  append(room, args[2], args[3], args[4], 'J ' .. args[5] .. ' 0 ' .. n .. ' ' .. args[7] .. ' ' .. args[8] .. '\n')
  return 1
end)

-- room, channel, epoch, loglen, server, serial, number: 1 when the leave is in
-- the room's order, 0 when the member was no longer the server's (taken out
-- already) or the room is of another epoch.
redis.register_function('sbx_leave', function(_, args)
  local room, n = args[1], args[7]
  local members = key(room, 'members')
  if redis.call('HGET', members, n) ~= args[5] then return 0 end
  redis.call('HDEL', members, n)
  give_back(n, room)
  if not same_epoch(room, args[3]) then return 0 end
  append(room, args[2], args[3], args[4], 'L ' .. args[5] .. ' ' .. args[6] .. ' ' .. n .. '\n')
  return 1
end)

-- room, channel, epoch, loglen, timeout: the members of servers without a
-- heartbeat for longer than the time-out leave the room. A server never seen
-- (Redis lost the heartbeats) is seen now. How many left.
redis.register_function('sbx_reap', function(_, args)
  local room = args[1]
  if not same_epoch(room, args[3]) then return redis.error_reply('EPOCH') end
  local now, timeout = now_ms(), tonumber(args[5])
  local members = key(room, 'members')
  local list = redis.call('HGETALL', members)
  local alive = {}
  local gone = 0
  for i = 1, #list, 2 do
    local n, node = list[i], list[i + 1]
    if alive[node] == nil then
      local seen = redis.call('HGET', 'sbx:nodes', node)
      if not seen then
        redis.call('HSET', 'sbx:nodes', node, now)
        alive[node] = true
      else
        alive[node] = now - tonumber(seen) <= timeout
      end
    end
    if not alive[node] then
      redis.call('HDEL', members, n)
      give_back(n, room)
      append(room, args[2], args[3], args[4], 'L ' .. node .. ' 0 ' .. n .. '\n')
      gone = gone + 1
    end
  end
  return gone
end)

-- server, its channel, timeout: the server's heartbeat, also published on its
-- own channel, so that it knows its subscription works. When no server could
-- beat for longer than the time-out, Redis itself was away: every server gets a
-- time-out from now to come back. Servers not heard of for ten minutes are
-- forgotten.
redis.register_function('sbx_beat', function(_, args)
  local now, timeout = now_ms(), tonumber(args[3])
  local nodes = redis.call('HGETALL', 'sbx:nodes')
  local freshest = 0
  for i = 2, #nodes, 2 do freshest = math.max(freshest, tonumber(nodes[i])) end
  if freshest > 0 and now - freshest > timeout then
    for i = 1, #nodes, 2 do redis.call('HSET', 'sbx:nodes', nodes[i], now) end
  else
    for i = 1, #nodes, 2 do
      if now - tonumber(nodes[i + 1]) > 600000 then redis.call('HDEL', 'sbx:nodes', nodes[i]) end
    end
  end
  redis.call('HSET', 'sbx:nodes', args[1], now)
  redis.call('PUBLISH', args[2], 'beat')
  return now
end)

-- server: it ends; nothing of it is left to take out.
redis.register_function('sbx_bye', function(_, args)
  return redis.call('HDEL', 'sbx:nodes', args[1])
end)

-- room, epoch, seq, state: keeps the room's state as of seq, unless a later one
-- is kept already.
redis.register_function('sbx_save', function(_, args)
  if not same_epoch(args[1], args[2]) then return 0 end
  local saved = tonumber(redis.call('HGET', key(args[1], 'state'), 'seq') or '0')
  if tonumber(args[3]) <= saved then return 0 end
  redis.call('HSET', key(args[1], 'state'), 'seq', args[3], 'data', args[4])
  return 1
end)
