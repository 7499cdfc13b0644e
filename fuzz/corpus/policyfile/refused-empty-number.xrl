{"channelCount": 4, "blacklist": [{"values": ["","","","0781","","",""], "description": "one maker's sticks"}]}
