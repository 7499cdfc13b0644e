{"channelCount": 8, "blacklist": [{"values": ["08","*","*","0781","*","*","*"], "channels": [true], "chann\u0065ls": [false]}]}
